#pragma once

// The Settings and About dialogs on real widgets (offscreen), over the real
// main window, the recording port backend and a profile in a private folder.

#include <gtest/gtest.h>

#include <QtCore/Qt>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/pm.h"
#include "tests/support/program_fixture.h"

class QWidget;

// Every profile write since the test began, in order, and whether a lock
// thread ran at that moment.
struct ProfileWrite {
    std::string key;
    std::string value;
    bool lockThreadRunning;
};
extern std::vector<ProfileWrite> ProfileWrites;

// What a user does to a dialog, one step at a time.
using Step = std::function<void(HWND dialog)>;

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the dialog modally as the main window opens it. Each step runs once
    // everything the previous one posted has been handled. Returns the result
    // of WinDlgBox; a dialog that ends before its last step, or is still open
    // after it, fails the test.
    static ULONG RunDialog(PFNWP proc, ULONG id, const std::vector<Step>& steps);

    static QWidget* Control(HWND dialog, ULONG id);
    static std::string Text(HWND window, ULONG id);
    static bool Enabled(HWND dialog, ULONG id);
    static LONG CheckState(HWND dialog, ULONG id);

    // Keyboard and mouse, as a person uses them.
    static void ClearField(HWND dialog, ULONG id);
    static void TypeInto(HWND dialog, ULONG id, const std::string& text);  // replaces the text
    static void Click(HWND dialog, ULONG id);
    static void PressKey(HWND dialog, Qt::Key key);  // to the widget with the focus
    static void RequestClose(HWND dialog);           // the title bar's close button

    // The profile's value, as a later run would read it; nullopt when absent.
    static std::optional<std::string> ProfileValue(const char* key);
    static std::size_t PortOperationCount();
};
