#pragma once

// The window services ring the display's bell for DosBeep while a display is
// open; they set it when they open one and clear it when they close it.
using DisplayBell = void (*)();
void SetDisplayBell(DisplayBell bell);
