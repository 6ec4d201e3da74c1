/*
 * Reads INI text into a list of lines and changes single values in it without disturbing the rest.
 * ParseIni keeps each line's raw text beside what was understood of it, so IniText can write
 * comments and malformed lines back as they were. SetIniValue builds new text and runs it through
 * ParseLine again, which keeps a line's fields in step with its text. FormatIniValue and Unquote
 * are the two halves of one quoting scheme and must change together.
 */
#include "platform/profile/ini.h"

#include <optional>

#include "platform/hex_digit.h"
#include "platform/text/trim.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

constexpr std::string_view kBlanks = " \t";
bool IsBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }
// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and pass as
// below 0x20. Tab counts as a control too.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }
bool IsCommentStart(char c) { return c == ';' || c == '#'; }

bool HasControl(std::string_view text)
{
    for (char c : text)
        if (IsControl(c)) return true;
    return false;
}

// The quoted form: "..." with \" \\ \n \r \t and \xHH, nothing after the
// closing quote. Anything else is not this form.
std::optional<std::string> Unquote(std::string_view quoted)
{
    std::string value;
    // Starts at 1 because the caller has seen the opening quote; a lone quote skips the loop and
    // is refused.
    for (std::size_t i = 1; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '"') {
            if (i + 1 != quoted.size()) return std::nullopt;
            return value;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i == quoted.size()) return std::nullopt;
        switch (quoted[i]) {
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'x': {
            // Both digits must lie within the text. \x41 gives 4 * 16 + 1 = 65, an A; \x00 is
            // refused.
            int high = i + 2 < quoted.size() ? HexDigitValue(quoted[i + 1]) : -1;
            int low = high >= 0 ? HexDigitValue(quoted[i + 2]) : -1;
            if (low < 0 || (high == 0 && low == 0)) return std::nullopt;
            value += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// A value text that is not a valid quoted form is taken as plain text, so a
// hand-written value with a stray quote still reads as written. A NUL byte
// cannot be handed out in a C string: such a line is not understood.
std::optional<std::string> ParseValue(std::string_view raw)
{
    std::string_view text = Trimmed(raw, kBlanks);
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (!text.empty() && text.front() == '"')
        if (std::optional<std::string> unquoted = Unquote(text)) return unquoted;
    // No trailing comment is cut off: Key=5 ; old has the value "5 ; old".
    return std::string(text);
}

bool IsBlankLine(const IniLine& line)
{
    std::string_view text = line.text;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return Trimmed(text, kBlanks).empty();
}

// A line that is blank, a comment or malformed comes back with only its text set. Only the first
// line of a file may carry a byte order mark, which is skipped but stays in the text.
IniLine ParseLine(std::string text, const std::string& section, bool first)
{
    IniLine line;
    line.text = std::move(text);
    std::string_view body = line.text;
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    std::size_t bodyAt = first && body.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
    body.remove_prefix(bodyAt);

    std::string_view trimmed = Trimmed(body, kBlanks);
    if (trimmed.empty() || IsCommentStart(trimmed.front())) return line;
    if (trimmed.front() == '[') {
        std::size_t close = trimmed.find(']');
        // A header that is not understood opens no section, so the entries below it still belong
        // to the section before.
        if (close == std::string_view::npos) return line;
        std::string_view rest = Trimmed(trimmed.substr(close + 1), kBlanks);
        if (!rest.empty() && !IsCommentStart(rest.front())) return line;
        line.kind = IniLine::Section;
        line.section = Trimmed(trimmed.substr(1, close - 1), kBlanks);
        return line;
    }
    // Searched in body rather than trimmed, so that the offset can be carried back to line.text.
    std::size_t equals = body.find('=');
    if (equals == std::string_view::npos) return line;
    std::string_view key = Trimmed(body.substr(0, equals), kBlanks);
    std::optional<std::string> value = ParseValue(body.substr(equals + 1));
    if (key.empty() || !value) return line;

    std::size_t valueAt = equals + 1;
    while (valueAt < body.size() && IsBlank(body[valueAt])) ++valueAt;
    line.kind = IniLine::Entry;
    line.section = section;
    line.key = key;
    line.value = std::move(*value);
    // Counts from the start of line.text, mark included: "Key = 5" gives 6, or 9 behind the three
    // bytes of the mark.
    line.valueAt = bodyAt + valueAt;
    return line;
}

IniLine EntryLine(std::string_view section, std::string_view key, std::string_view value, bool crlf)
{
    std::string text = std::string(key) + "=" + FormatIniValue(value) + (crlf ? "\r" : "");
    return ParseLine(std::move(text), std::string(section), false);
}

}  // namespace

IniFile ParseIni(std::string_view text)
{
    IniFile file;
    std::string section;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        // The first line alone decides which line end added lines get; existing lines keep their
        // own.
        if (file.lines.empty()) file.crlf = raw.ends_with('\r');
        file.lines.push_back(ParseLine(std::string(raw), section, file.lines.empty()));
        if (file.lines.back().kind == IniLine::Section) section = file.lines.back().section;
    }
    return file;
}

std::string IniText(const IniFile& file)
{
    std::string text;
    for (const IniLine& line : file.lines) {
        text += line.text;
        // A last line that had no newline gains one here.
        text += '\n';
    }
    return text;
}

// Names match exactly, case included, and the first of several equal keys wins. The pointer leads
// into `file`, so it must not be used after the lines change.
const std::string* FindIniValue(const IniFile& file, std::string_view section, std::string_view key)
{
    for (const IniLine& line : file.lines)
        if (line.kind == IniLine::Entry && line.section == section && line.key == key) return &line.value;
    return nullptr;
}

// Replaces the first matching entry, the one FindIniValue reads; failing that, adds the entry to
// the section's first block, or else appends a new section.
void SetIniValue(IniFile& file, std::string_view section, std::string_view key, std::string_view value)
{
    for (IniLine& line : file.lines) {
        if (line.kind != IniLine::Entry || line.section != section || line.key != key) continue;
        // Keep the hand-written part before the value ("Key = ") and the line end.
        bool cr = line.text.ends_with('\r');
        std::string text = line.text.substr(0, line.valueAt) + FormatIniValue(value) + (cr ? "\r" : "");
        line = ParseLine(std::move(text), line.section, &line == &file.lines.front());
        return;
    }

    std::size_t insertAt = 0;
    bool inBlock = false;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const IniLine& line = file.lines[i];
        if (line.kind == IniLine::Section) {
            if (inBlock) break;
            inBlock = line.section == section;
        }
        // Stays behind the block's last header or entry, so blank lines and comments that close
        // the block remain below the new entry. With [a], k=1, a blank line and [b], the result is
        // 2.
        if (inBlock && line.kind != IniLine::Other) insertAt = i + 1;
    }
    // A header that was found gives at least 1, so 0 means there is no such section.
    if (insertAt > 0) {
        file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                          EntryLine(section, key, value, file.crlf));
        return;
    }

    if (!file.lines.empty() && !IsBlankLine(file.lines.back()))
        file.lines.push_back(ParseLine(file.crlf ? "\r" : "", "", false));
    std::string header = "[" + std::string(section) + "]" + (file.crlf ? "\r" : "");
    file.lines.push_back(ParseLine(std::move(header), "", file.lines.empty()));
    file.lines.push_back(EntryLine(section, key, value, file.crlf));
}

bool IsIniSectionName(std::string_view name)
{
    return !name.empty() && Trimmed(name, kBlanks) == name && !HasControl(name) &&
           name.find(']') == std::string_view::npos;
}

// Refuses a key that ParseLine would read differently: a leading [ makes a header, ; or # a
// comment, and an = ends the key early.
bool IsIniKey(std::string_view key)
{
    return !key.empty() && Trimmed(key, kBlanks) == key && !HasControl(key) && key.front() != '[' &&
           !IsCommentStart(key.front()) && key.find('=') == std::string_view::npos && !key.starts_with(kUtf8Bom);
}

std::string FormatIniValue(std::string_view value)
{
    // Quotes only what would not read back as written: blanks at the ends would be trimmed, and a
    // leading quote could be taken for the quoted form. Backslashes inside a plain value stay
    // single.
    bool plain = Trimmed(value, kBlanks) == value && !HasControl(value) && !value.starts_with('"');
    if (plain) return std::string(value);

    constexpr char kHex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (char c : value) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (IsControl(c)) {
                auto byte = static_cast<unsigned char>(c);
                quoted += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "\"";
}
