#pragma once

// The whole program inside a test process: real windows offscreen, the
// recording port backend (every read answers kReadAnswer) and a profile in a
// private folder.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/window/pm.h"
#include "platform/ports/ports.h"
#include "platform/ports/recorded.h"

constexpr std::uint8_t kReadAnswer = 0x5A;

// One register access as it reached the ports: the index write, then the
// data port's read or write, by one thread.
struct RegisterAccess {
    PortOperation::Kind kind;  // Read or Write of the data port
    std::uint8_t index;
    std::uint8_t value;
    unsigned long thread = 0;  // for the caller to look at; not compared
    bool operator==(const RegisterAccess& other) const
    {
        return kind == other.kind && index == other.index && value == other.value;
    }
};
std::ostream& operator<<(std::ostream& out, const RegisterAccess& access);

// Register accesses at the base port since the recording was last cleared.
std::vector<RegisterAccess> RegisterAccesses(std::uint32_t base = 0x534);

// Settings, register copy, flags, port backend and profile as at process start.
void ResetProgramState();
// The main window as the shell creates it, with its start-up message handled.
void OpenMainWindow();
// Destroys the main window and drops what is left in the queue.
void CloseMainWindow();
// Dispatches posted messages until none is left; false if WM_QUIT came.
bool DispatchPosted();

std::string ProfilePath();

// The test program's main: private XDG folders, the window system (see
// window_system.h), then every test.
int RunOffscreenTests(int argc, char** argv);
