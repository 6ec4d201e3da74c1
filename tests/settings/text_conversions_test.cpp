/*
 * Checks the conversions between numbers and the text of the dialog fields, both ways. The parsers
 * report no errors: they stop at the first character that does not fit and return what they have,
 * or 0. The formatters are also checked by parsing their output back.
 */
#include "settings/text_conversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// The text to parse and the 32-bit result expected.
struct DecimalParse {
    const char* text;
    std::int32_t value;
};

// Digits accumulate modulo 2^32 and are read as signed: 10000000000 less two times 4294967296
// gives 1410065408, and 4294967295 gives -1.
TEST(ParseDecimal, TakesBlanksOneSignAndDigitsWithWrapAround)
{
    // clang-format off
    const DecimalParse cases[] = {
        {"250", 250},
        {"\t250", 250},
        {"   250", 250},
        {"250ms", 250},
        {"+40", 40},
        {"-20", -20},
        {"007", 7},
        {"10000", 10000},
        {"10001", 10001},
        {"", 0},
        {"ms", 0},
        {"-", 0},
        {"+-5", 0},            // one sign only
        {"--5", 0},
        {"- 5", 0},            // no blanks after the sign
        {"\n5", 0},            // only spaces and tabs are skipped
        {"\r5", 0},
        {"12 34", 12},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MIN},  // wraps, no overflow detection
        {"4294967295", -1},
        {"4294967296", 0},
        {"10000000000", 1410065408},
        {"-2147483648", INT_MIN},
        {"-4294967295", 1},
    };
    // clang-format on
    for (const DecimalParse& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
}

// The value is unsigned, so a negative text is expected as its two's complement.
struct HexParse {
    const char* text;
    std::uint32_t value;
};

// Unlike ParseDecimal, this skips all white space, and too many digits give the maximum instead of
// wrapping. A minus sign negates modulo 2^32: "-534" gives 0x100000000 - 0x534 = 0xFFFFFACC, and
// "-00000000ffffffff" gives 1. Saturation comes after the sign, so "-100000000" stays at the
// maximum.
TEST(ParseHex, TakesWhiteSpaceSignPrefixAndSaturatesPastEightDigits)
{
    // clang-format off
    const HexParse cases[] = {
        {"534", 0x534},
        {"0x534", 0x534},
        {"0X534", 0x534},
        {"+534", 0x534},
        {"  534", 0x534},
        {"\t\n\v\f\r 534", 0x534},  // codes 9 to 13 and 32
        {"+0x534", 0x534},
        {"12345", 0x12345},
        {"1FF", 0x1FF},
        {"ABCdef", 0xABCDEF},
        {"3f", 0x3F},
        {"zz", 0},
        {"", 0},
        {"0", 0},
        {"-0", 0},
        {"-1", 0xFFFFFFFF},
        {"-0x10", 0xFFFFFFF0},
        {"-534", 0xFFFFFACC},
        {"0x", 0},
        {"0xg", 0},
        {"0x0x5", 0},
        {"x12", 0},
        {"+-1", 0},
        {"- 1", 0},
        {"12 34", 0x12},
        {"534h", 0x534},
        {"ffffffff", 0xFFFFFFFF},
        {"100000000", 0xFFFFFFFF},   // nine significant digits
        {"-100000000", 0xFFFFFFFF},  // whatever the sign
        {"123456789abcdef", 0xFFFFFFFF},
        {"0000000000001", 1},        // leading zeros are not significant
        {"-00000000ffffffff", 1},
        {"\x01" "5", 0},             // not white space
    };
    // clang-format on
    for (const HexParse& c : cases) EXPECT_EQ(ParseHex(c.text), c.value) << '"' << c.text << '"';
}

// The number and its exact text.
struct DecimalFormat {
    std::int32_t value;
    const char* text;
};

TEST(FormatDecimal, WritesMinusAndDigitsWithoutLeadingZeros)
{
    // clang-format off
    const DecimalFormat cases[] = {
        {0, "0"}, {7, "7"}, {-7, "-7"}, {10000, "10000"}, {250, "250"},
        {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}, {-1, "-1"},
    };
    // clang-format on
    for (const DecimalFormat& c : cases) {
        // The longest text, "-2147483648", takes 12 bytes with its terminator, so the constant may
        // not be smaller.
        char buffer[kDecimalTextSize];
        EXPECT_STREQ(FormatDecimal(c.value, buffer), c.text);
        // Reads the buffer, not the returned pointer, so the text must start at the buffer's first
        // byte. INT_MIN has to survive the round trip too.
        EXPECT_EQ(ParseDecimal(buffer), c.value);
    }
}

struct HexFormat {
    std::uint32_t value;
    const char* text;
};

TEST(FormatHex, WritesLowerCaseDigitsWithoutPrefixOrLeadingZeros)
{
    // clang-format off
    const HexFormat cases[] = {
        {0, "0"}, {0x534, "534"}, {255, "ff"}, {0x3F, "3f"}, {0x10, "10"},
        {0xFFFF, "ffff"}, {0xABCDEF01, "abcdef01"}, {0xFFFFFFFF, "ffffffff"},
    };
    // clang-format on
    for (const HexFormat& c : cases) {
        // Eight digits and the terminator need 9 bytes.
        char buffer[kHexTextSize];
        EXPECT_STREQ(FormatHex(c.value, buffer), c.text);
        // Eight digits are still within ParseHex's limit, so 0xFFFFFFFF comes back exactly and not
        // by saturation.
        EXPECT_EQ(ParseHex(buffer), c.value);
    }
}

}  // namespace
