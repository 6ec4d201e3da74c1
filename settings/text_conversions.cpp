/*
 * Converts between 32-bit numbers and the text in profile values and dialog fields. The parsers
 * report no errors: they stop at the first character that does not fit, and callers check the
 * range.
 */
#include "settings/text_conversions.h"

#include "platform/hex_digit.h"

namespace {

// Writes the digits of value in base, most significant first.
void FormatUnsigned(std::uint32_t value, std::uint32_t base, char* out)
{
    char reversed[10];  // the most digits any base gives: 4294967295
    int count = 0;
    // The body runs once even for 0, which gives "0" instead of an empty text.
    do {
        reversed[count++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    while (count > 0) *out++ = reversed[--count];
    *out = '\0';
}

}  // namespace

std::int32_t ParseDecimal(const char* text)
{
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    std::uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + std::uint32_t(*text - '0');
    // Negating while unsigned wraps instead of overflowing.
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

std::uint32_t ParseHex(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;

    constexpr std::uint64_t kLargest = 0xFFFFFFFF;
    std::uint64_t value = 0;
    // Past kLargest the value stays put, so 64 bits cannot overflow however long the text:
    // "100000000" reaches 0x100000000 and is then capped.
    for (int digit; (digit = HexDigitValue(*text)) >= 0; ++text)
        if (value <= kLargest) value = value * 16 + std::uint64_t(digit);
    if (value > kLargest) return 0xFFFFFFFF;
    auto result = static_cast<std::uint32_t>(value);
    return negative ? 0u - result : result;
}

char* FormatDecimal(std::int32_t value, char* buffer)
{
    char* out = buffer;
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        // Unsigned, because -2147483648 has no positive 32-bit signed counterpart; here it becomes
        // 2147483648.
        magnitude = 0u - magnitude;
    }
    FormatUnsigned(magnitude, 10, out);
    return buffer;
}

char* FormatHex(std::uint32_t value, char* buffer)
{
    FormatUnsigned(value, 16, buffer);
    return buffer;
}
