// Any text parses without fault; every 32-bit value formats as lower-case
// digits without leading zeros and parses back, with or without a prefix.

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "settings/text_conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::uint32_t parsed = ParseHex(text.c_str());

    char formatted[kHexTextSize];
    FormatHex(parsed, formatted);
    FUZZ_CHECK(ParseHex(formatted) == parsed);

    if (size >= sizeof(std::uint32_t)) {
        std::uint32_t value;
        std::memcpy(&value, data, sizeof value);
        FormatHex(value, formatted);
        FUZZ_CHECK(std::strlen(formatted) < kHexTextSize);
        FUZZ_CHECK(formatted[0] != '0' || formatted[1] == '\0');
        FUZZ_CHECK(std::strspn(formatted, "0123456789abcdef") == std::strlen(formatted));
        const std::string prefixed = "\n 0X" + std::string(formatted) + "g";
        FUZZ_CHECK(ParseHex(prefixed.c_str()) == value);
    }
    return 0;
}
