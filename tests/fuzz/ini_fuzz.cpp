// Input: one byte choosing the key, one byte giving the value's length, the
// value, then a profile file. Every file reads without fault and is written
// back line for line; after one value is set, the file reads that value back
// and every other key as before.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/profile/ini.h"

namespace {

constexpr std::string_view kSections[] = {"Tarvik", "Other"};
constexpr std::string_view kKeys[] = {"BasePort", "LineName", "Key", "A"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::string_view section = kSections[data[0] & 1];
    const std::string_view key = kKeys[(data[0] >> 1) & 3];
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string value(rest.substr(0, data[1]));
    std::erase(value, '\0');  // values come as C strings
    const std::string_view text = rest.substr(std::min<std::size_t>(data[1], rest.size()));

    const IniFile original = ParseIni(text);
    IniFile file = original;
    const std::string written = IniText(file);
    FUZZ_CHECK(written == text || written == std::string(text) + "\n");

    SetIniValue(file, section, key, value);
    const IniFile reread = ParseIni(IniText(file));
    const std::string* found = FindIniValue(reread, section, key);
    FUZZ_CHECK(found && *found == value);

    for (const IniLine& line : original.lines) {
        if (line.kind != IniLine::Entry || (line.section == section && line.key == key)) continue;
        const std::string* before = FindIniValue(original, line.section, line.key);
        const std::string* after = FindIniValue(reread, line.section, line.key);
        FUZZ_CHECK(after && *after == *before);
    }
    return 0;
}
