#pragma once

// Text from outside (the environment, a file, a service's reason, a
// profile value) as it may stand in a one-line message or on a terminal:
// nothing in it can move the cursor, retitle the terminal or end the line.

#include <cstddef>
#include <string>
#include <string_view>

// A backslash becomes "\\", a line feed "\n", and every other control
// character (below 0x20, 0x7f, and U+0080 to U+009F) and every byte that is
// no UTF-8 character "\xHH", byte by byte; the rest is kept as it is.
std::string Escaped(std::string_view text);
// The same for text of any length: Clipped, then escaped.
std::string Escaped(std::string_view text, std::size_t limit);

// `text` cut after `limit` bytes, with "..." to show the cut.
std::string Clipped(std::string_view text, std::size_t limit);
