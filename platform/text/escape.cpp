#include "platform/text/escape.h"

#include <cstdio>

std::string Escaped(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    for (const unsigned char c : text) {
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            line += hex;
        } else {
            line += char(c);
        }
    }
    return line;
}
