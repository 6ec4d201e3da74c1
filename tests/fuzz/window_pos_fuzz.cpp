// Any text parses without fault; a position that parses lies within the
// limits, so a frame's rectangle from it cannot overflow, and it formats
// back to text that parses to the same position.

#include <climits>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/window/core/window_pos.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    WindowPos position;
    if (!ParseWindowPos(text.c_str(), &position)) return 0;
    FUZZ_CHECK(position.width > 0 && position.height > 0);
    FUZZ_CHECK(long{position.x} + position.width <= INT_MAX && long{position.x} - position.width >= INT_MIN);
    FUZZ_CHECK(long{position.y} + position.height <= INT_MAX && long{position.y} - position.height >= INT_MIN);

    const std::string formatted = std::to_string(position.x) + " " + std::to_string(position.y) + " " +
                                  std::to_string(position.width) + " " + std::to_string(position.height);
    WindowPos again;
    FUZZ_CHECK(ParseWindowPos(formatted.c_str(), &again));
    FUZZ_CHECK(again.x == position.x && again.y == position.y && again.width == position.width &&
               again.height == position.height);
    return 0;
}
