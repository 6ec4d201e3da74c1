// One UTF-8 character, as the profile, the window services and the text
// panel all count it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/utf8.h"
#include "platform/window/core/text.h"

namespace {

// Checks how bytes are divided into UTF-8 characters, where a byte that belongs to no well-formed
// sequence counts as a character of its own. One table of byte strings, each with its expected
// character lengths, drives the forward walk, the total count, the prefix cut and the step
// backwards, so the four must agree on the same boundaries. A second, smaller table holds CopyText
// to the same division.
struct Split {
    const char* name;
    std::string text;
    // The lengths add up to the size of the text, so their running sums are the boundaries the
    // test expects.
    std::vector<std::size_t> characters;  // the bytes of each, in order
};

// clang-format off
const Split kSplits[] = {
    {"ASCII", "Ab", {1, 1}},
    {"two bytes", "\xC3\xA9x", {2, 1}},                            // é
    {"three bytes", "\xE2\x82\xAC", {3}},                          // €
    {"four bytes", "\xF0\x9D\x84\x9E", {4}},                       // 𝄞
    {"the highest code point", "\xF4\x8F\xBF\xBF", {4}},           // U+10FFFF
    {"the lowest three-byte one", "\xE0\xA0\x80", {3}},            // U+0800
    {"a lone continuation byte", "\x80" "a", {1, 1}},
    {"an overlong two-byte form", "\xC0\x80", {1, 1}},
    {"an overlong two-byte form before ASCII", "\xC0" "A", {1, 1}},
    {"C1 is never a lead", "\xC1\xBF", {1, 1}},
    {"an overlong three-byte form", "\xE0\x80\x80", {1, 1, 1}},
    {"a surrogate", "\xED\xA0\x80", {1, 1, 1}},
    {"an overlong four-byte form", "\xF0\x80\x80\x80", {1, 1, 1, 1}},
    {"past U+10FFFF", "\xF4\x90\x80\x80", {1, 1, 1, 1}},
    {"F5 is never a lead", "\xF5" "abc", {1, 1, 1, 1}},
    {"FF is never a lead", "\xFF", {1}},
    {"a sequence cut short at the end", "\xE2\x82", {1, 1}},
    {"a sequence cut short before ASCII", "\xE2\x82" "A", {1, 1, 1}},
    {"a four-byte lead with two continuations", "\xF0\x9D\x84" "x", {1, 1, 1, 1}},
    {"empty", "", {}},
};
// clang-format on

TEST(Utf8, EachCharacterIsAWellFormedSequenceOrOneByte)
{
    for (const Split& split : kSplits) {
        std::vector<std::size_t> found;
        // A result of 0 marks the end of the text and stops the walk. For E2 82 41 the calls at 0,
        // 1 and 2 give 1 each, and the call at 3 gives 0.
        for (std::size_t at = 0, bytes; (bytes = Utf8CharacterBytes(split.text, at)) > 0; at += bytes)
            found.push_back(bytes);
        EXPECT_EQ(found, split.characters) << split.name;
        EXPECT_EQ(Utf8Characters(split.text), split.characters.size()) << split.name;

        // Every cut lies between characters, from the front and from behind.
        std::size_t boundary = 0;
        // Runs one past the last index so that the cut after the whole text is checked too. For C3
        // A9 78, counts 0, 1 and 2 must give 0, 2 and 3 bytes.
        for (std::size_t count = 0; count <= split.characters.size(); ++count) {
            std::size_t counted = 0;
            EXPECT_EQ(Utf8PrefixBytes(split.text, count, &counted), boundary) << split.name << ", " << count;
            EXPECT_EQ(counted, count) << split.name;
            // No character follows the last boundary, and reading characters[count] here would run
            // past the vector.
            if (count == split.characters.size()) break;
            const std::size_t next = boundary + split.characters[count];
            EXPECT_EQ(Utf8PreviousCharacter(split.text, next), boundary) << split.name << ", before " << next;
            boundary = next;
        }
        std::size_t counted = 0;
        // 99 is more than any row holds, so the prefix must stop at the end of the text and report
        // the characters it really found.
        EXPECT_EQ(Utf8PrefixBytes(split.text, 99, &counted), split.text.size()) << split.name;
        EXPECT_EQ(counted, split.characters.size()) << split.name << ": fewer when the text is shorter";
    }
}

// The window services' copy cuts by the same rule.
TEST(Utf8, AWindowTextIsCutAtTheSameCharacters)
{
    // clang-format off
    const struct {
        const char* text;
        // Includes the terminating zero: 2 leaves room for one character, however many bytes that
        // takes.
        LONG cchMax;
        const char* copied;
        LONG characters;
    } cases[] = {
        {"\xF5" "abc", 2, "\xF5", 1},
        {"\xC0" "A", 3, "\xC0" "A", 2},
        {"\xC0" "A", 2, "\xC0", 1},
        {"\xE2\x82\xAC\xE2\x82\xAC", 2, "\xE2\x82\xAC", 1},
        {"x\xE2\x82", 3, "x\xE2", 2},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Enough for the longest expected copy, three bytes and the zero.
        char buffer[16];
        EXPECT_EQ(CopyText(c.text, c.cchMax, buffer), c.characters) << c.text;
        EXPECT_STREQ(buffer, c.copied);
    }
}

}  // namespace
