#include "platform/text/utf8.h"

namespace {

// The well-formed sequences by their lead byte: how many bytes, and the
// range the second byte must lie in (the others lie in 80..BF).
struct Lead {
    unsigned char first, last;  // lead bytes
    std::size_t bytes;
    unsigned char secondLow, secondHigh;
};

// clang-format off
constexpr Lead kLeads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},  // below A0: overlong
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},  // above 9F: a surrogate
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},  // below 90: overlong
    {0xF1, 0xF3, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x80, 0x8F},  // above 8F: past U+10FFFF
};
// clang-format on

bool Within(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

}  // namespace

std::size_t Utf8CharacterBytes(std::string_view text, std::size_t at)
{
    if (at >= text.size()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    for (const Lead& lead : kLeads) {
        if (!Within(byte(0), lead.first, lead.last)) continue;
        if (text.size() - at < lead.bytes || !Within(byte(1), lead.secondLow, lead.secondHigh)) return 1;
        for (std::size_t i = 2; i < lead.bytes; ++i)
            if (!Within(byte(i), 0x80, 0xBF)) return 1;
        return lead.bytes;
    }
    return 1;
}

std::size_t Utf8PrefixBytes(std::string_view text, std::size_t characters, std::size_t* counted)
{
    std::size_t at = 0, count = 0;
    for (; count < characters && at < text.size(); ++count) at += Utf8CharacterBytes(text, at);
    if (counted) *counted = count;
    return at;
}

std::size_t Utf8Characters(std::string_view text)
{
    std::size_t count = 0;
    Utf8PrefixBytes(text, text.size(), &count);
    return count;
}

std::size_t Utf8PreviousCharacter(std::string_view text, std::size_t at)
{
    // Characters are found from the start: a byte alone looks like the end
    // of a sequence from behind.
    std::size_t previous = 0;
    for (std::size_t next = 0; next < at && next < text.size(); next += Utf8CharacterBytes(text, next)) previous = next;
    return previous;
}
