#pragma once

// Text from outside (the environment, a file, a service's reason, a
// profile value) as it may stand in a one-line message or on a terminal:
// nothing in it can move the cursor, retitle the terminal or end the line.

#include <string>
#include <string_view>

// A backslash becomes "\\", a line feed "\n", and every other control byte
// (below 0x20, and 0x7f) "\xHH"; everything else is kept as it is.
std::string Escaped(std::string_view text);
