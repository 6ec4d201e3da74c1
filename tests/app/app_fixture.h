#pragma once

// The real main window, offscreen, over the recording port backend and a
// profile file in a private folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pm.h"
#include "platform/ports.h"

struct RegisterAccess {
    PortOperation::Kind kind;  // Read or Write of the data port
    std::uint8_t index;
    std::uint8_t value;
    unsigned long thread;
    bool operator==(const RegisterAccess&) const = default;
};

// Index write + data access pairs at the given base, in order.
std::vector<RegisterAccess> RegisterAccesses(std::uint32_t base = 0x534);

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static void WriteProfile(const std::string& text);
    static std::string ProfileText();  // "" when there is no file
    static bool ProfileHas(const std::string& key);

    // Creates the main window as the shell does and runs its start-up message.
    void OpenMainWindow();
    // Dispatches posted messages until none is left; false if WM_QUIT came.
    static bool RunPosted();
    // The message loop of the shell: until WinGetMsg takes WM_QUIT.
    static void RunUntilQuit();
};
