// Outside text as it may stand in a line: what is escaped and what is kept.

#include <gtest/gtest.h>

#include <string>

#include "platform/text/escape.h"

namespace {

// Runs a table of texts through Escaped and compares each result exactly: plain characters and
// whole UTF-8 sequences stay, a line feed becomes \n, a backslash is doubled, and control or
// malformed bytes become \x with two lowercase hex digits.
struct EscapeCase {
    const char* name;
    // Not a C string, since one row has a zero byte in the middle and passes its length, 3, to
    // keep what follows it.
    std::string text;
    std::string shown;
};

TEST(Escaped, LeavesNothingThatMovesTheCursorOrEndsTheLine)
{
    // clang-format off
    const EscapeCase cases[] = {
        {"plain", "Line In 534", "Line In 534"},
        {"empty", "", ""},
        {"line feed", "A\nB", R"(A\nB)"},
        {"tab, return, delete, backspace", "A\tB\rC\x7f" "D\x08" "E", R"(A\x09B\x0dC\x7fD\x08E)"},
        {"a terminal title and clipboard", "\x1b]0;PWNED\a\x1b]52;c;SGVsbG8=\a",
         R"(\x1b]0;PWNED\x07\x1b]52;c;SGVsbG8=\x07)"},
        {"a zero byte inside", std::string("a\0b", 3), R"(a\x00b)"},
        {"backslash, so an escape reads one way only", R"(C:\n)", R"(C:\\n)"},
        {"UTF-8 kept", "Grüße −12 dB", "Grüße −12 dB"},
        {"a C1 control, as a terminal may take it", "a\xC2\x9B" "2J", R"(a\xc2\x9b2J)"},
        {"bytes that are no character", "a\xFF\xC0" "b\xE2\x82", R"(a\xff\xc0b\xe2\x82)"},
    };
    // clang-format on
    for (const EscapeCase& c : cases) EXPECT_EQ(Escaped(c.text), c.shown) << c.name;
}

}  // namespace
