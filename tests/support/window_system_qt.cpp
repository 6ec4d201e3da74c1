#include "tests/support/window_system.h"

#include <cstdlib>

void PrepareWindowSystem() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
