#pragma once

// The real main window, offscreen, over the recording port backend and a
// profile file in a private folder.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_fixture.h"

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ResetProgramState(); }
    void TearDown() override { CloseMainWindow(); }

    static void WriteProfile(const std::string& text);
    static std::string ProfileText();  // "" when there is no file
    static bool ProfileHas(const std::string& key);
    // The message loop of the shell: until WinGetMsg takes WM_QUIT.
    static void RunUntilQuit();
};
