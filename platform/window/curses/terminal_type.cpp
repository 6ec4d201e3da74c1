#include "platform/window/curses/terminal_type.h"

// <term.h> defines a macro for every capability, so it stays in this file.
#include <curses.h>
#include <term.h>

TerminalType CheckTerminalType(int fd)
{
    int status = 0;
    if (setupterm(nullptr, fd, &status) != OK) return TerminalType::Unknown;
    // A terminal that cannot place the cursor (dumb, a printing terminal)
    // would draw the windows as one garbled line.
    const char* cup = tigetstr("cup");
    const bool placesCursor = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    return placesCursor ? TerminalType::Usable : TerminalType::CannotPlaceCursor;
}
