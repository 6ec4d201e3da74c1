// Any text parses without fault; every 32-bit value formats and parses back,
// also with blanks before and anything but a digit after.

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "settings/text_conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::int32_t parsed = ParseDecimal(text.c_str());

    char formatted[kDecimalTextSize];
    FormatDecimal(parsed, formatted);
    FUZZ_CHECK(ParseDecimal(formatted) == parsed);

    if (size >= sizeof(std::int32_t)) {
        std::int32_t value;
        std::memcpy(&value, data, sizeof value);
        FormatDecimal(value, formatted);
        FUZZ_CHECK(std::strlen(formatted) < kDecimalTextSize);
        const std::string padded = " \t" + std::string(formatted) + "x9";
        FUZZ_CHECK(ParseDecimal(padded.c_str()) == value);
    }
    return 0;
}
