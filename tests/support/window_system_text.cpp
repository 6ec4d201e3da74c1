#include "tests/support/window_system.h"

#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/window/curses/curses.h"

void PrepareWindowSystem()
{
    int terminal = -1, panel = -1;
    winsize size{24, 80, 0, 0};
    if (openpty(&terminal, &panel, nullptr, nullptr, &size) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    setenv("TERM", "xterm-256color", 1);
    PmUseTerminal(panel);
    // The terminal's reader: the panel's output never fills the pty.
    std::thread([terminal] {
        char drawn[4096];
        while (read(terminal, drawn, sizeof drawn) > 0) {
        }
    }).detach();
}
