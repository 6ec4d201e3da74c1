#include "platform/window/curses/terminal_type.h"

// <term.h> defines a macro for every capability, so it stays in this file.
#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <string_view>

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

bool ConsoleLacksGlyphs()
{
    const char* term = std::getenv("TERM");
    if (term == nullptr || std::string_view(term) != "linux") return false;
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        const std::string_view language(value);
        return language.starts_with("ja") || language.starts_with("zh");
    }
    return false;
}
