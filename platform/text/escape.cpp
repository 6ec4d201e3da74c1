/*
 * Makes text fit for one line of output by escaping backslashes, newlines, control characters and
 * bytes that are not UTF-8. Other characters pass unchanged. The text is walked one character at a
 * time, so an escape covers a whole character.
 */
#include "platform/text/escape.h"

#include <cstdio>

#include "platform/text/utf8.h"

namespace {

void AppendHex(std::string& line, std::string_view bytes)
{
    for (const unsigned char c : bytes) {
        // Room for a backslash, x, two digits and the final zero.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        line += hex;
    }
}

// Below 0x20, 0x7f, and the C1 controls U+0080 to U+009F (C2 80 to C2 9F).
bool IsControl(std::string_view character)
{
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return lead < 0x20 || lead == 0x7f;
    // C2 85 (U+0085) is a control, C2 A0 (U+00A0) is not.
    return lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

}  // namespace

std::string Escaped(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    for (std::size_t at = 0, bytes; (bytes = Utf8CharacterBytes(text, at)) > 0; at += bytes) {
        const std::string_view character = text.substr(at, bytes);
        const bool stray = bytes == 1 && static_cast<unsigned char>(character[0]) >= 0x80;  // no UTF-8 character
        // Doubled, so that a backslash and n in the text differ from an escaped newline.
        if (character == "\\") {
            line += "\\\\";
        } else if (character == "\n") {
            line += "\\n";
        } else if (stray || IsControl(character)) {
            AppendHex(line, character);
        } else {
            line += character;
        }
    }
    return line;
}

// Clipped before escaping: limit counts input bytes, and the result may be longer.
std::string Escaped(std::string_view text, std::size_t limit) { return Escaped(Clipped(text, limit)); }

std::string Clipped(std::string_view text, std::size_t limit)
{
    std::string out(text.substr(0, limit));
    // The dots come on top of limit: "abcdef" at 3 gives "abc...".
    if (text.size() > limit) out += "...";
    return out;
}
