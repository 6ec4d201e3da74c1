#include "tests/support/window_system.h"

#include <cstdlib>
#include <string_view>

// Offscreen whatever the user's display; a test may name its own screens
// (offscreen:configfile=FILE).
void PrepareWindowSystem()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string_view(platform).substr(0, 9) != "offscreen") setenv("QT_QPA_PLATFORM", "offscreen", 1);
}
