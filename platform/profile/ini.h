#pragma once

// The text form of the user profile: [section] headers and Key=Value lines.
// An update rewrites only the line it changes; comments, blank lines, other
// sections, unknown keys and lines that are not understood stay as they were.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct IniLine {
    enum Kind : std::uint8_t { Other, Section, Entry };
    std::string text;  // as in the file without the '\n' (a '\r' before it is kept)
    Kind kind = Other;
    std::string section;      // Section: its name; Entry: the section it lies in
    std::string key;          // Entry only
    std::string value;        // Entry only: the value as it reads back
    std::size_t valueAt = 0;  // Entry only: where the value begins in text
};

struct IniFile {
    std::vector<IniLine> lines;
    bool crlf = false;  // the first line ends in CR LF; new lines follow it
};

IniFile ParseIni(std::string_view text);
std::string IniText(const IniFile& file);

// The first entry of the key in any block of the section, or nullptr.
const std::string* FindIniValue(const IniFile& file, std::string_view section, std::string_view key);
// Replaces the first entry of the key, else adds one at the end of the
// section's first block, else adds the section at the end of the file.
void SetIniValue(IniFile& file, std::string_view section, std::string_view key, std::string_view value);

// Names that a header or an entry line can carry so that they read back
// exactly. Every value can: one that plain text would not carry is quoted.
bool IsIniSectionName(std::string_view name);
bool IsIniKey(std::string_view key);
std::string FormatIniValue(std::string_view value);
