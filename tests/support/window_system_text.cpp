#include "tests/support/window_system.h"
#include "tests/support/terminal.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/window/curses/curses.h"

namespace {

int Terminal = -1;  // the master side: the person's end
int Panel = -1;     // the slave side, the window services' terminal

}  // namespace

void PrepareWindowSystem()
{
    winsize size{24, 80, 0, 0};
    if (openpty(&Terminal, &Panel, nullptr, nullptr, &size) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    // A UTF-8 terminal, its lines drawn as Unicode characters.
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("NCURSES_NO_UTF8_ACS", "1", 1);
    PmUseTerminal(Panel);
    // The terminal's reader: the panel's output never fills the pty.
    std::thread([] {
        char drawn[4096];
        while (read(Terminal, drawn, sizeof drawn) > 0) {
        }
    }).detach();
}

void TypeOnTerminal(const std::string& bytes)
{
    [[maybe_unused]] const ssize_t written = write(Terminal, bytes.data(), bytes.size());
    pollfd typed{Panel, POLLIN, 0};
    poll(&typed, 1, -1);  // the pty hands the bytes on by itself
    PmProcessInput();
}
