#pragma once

// Text from outside the program (the environment, a file name, another
// process's words) as it can stand in one line on a terminal: a backslash is
// doubled, a newline is \n and every other control byte \xHH, so no byte of
// it can move the cursor, retitle the terminal or end the line.

#include <cstdio>
#include <string>
#include <string_view>

inline std::string EscapedText(std::string_view text)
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
