// The calls that act on any window, as a terminal keeps windows.

#include "platform/window/curses/internal.h"

namespace pm {

void ShowEnabled(WindowRecord& window)
{
    if (Window* frame = Find(window.parent); frame && window.kind != Kind::Frame) FixFocus(*frame);
}

}  // namespace pm
