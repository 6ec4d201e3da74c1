#pragma once

// A small dialog on real windows (Qt offscreen, or a terminal) whose
// procedure records every message it sees, and whether it was sent or posted.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/window/pm.h"

class QWidget;

// Controls of the fixture dialog.
constexpr USHORT kSlider = 10;
constexpr USHORT kCheck = 11;
constexpr USHORT kList = 12;
constexpr USHORT kEntry = 13;
constexpr USHORT kOk = 14;  // the default button
constexpr USHORT kCancel = 15;
constexpr USHORT kGroup = 16;  // lies under the list, made after it
constexpr USHORT kLabel = 17;
constexpr USHORT kQuietCheck = 18;  // no tab stop
constexpr SHORT kSliderScale = 32;
extern const DLGTEMPLATE FixtureDialog;

struct SeenMessage {
    ULONG msg;
    bool sent;
    MPARAM mp1;
    MPARAM mp2;
    bool operator==(const SeenMessage&) const = default;
};
void PrintTo(const SeenMessage& message, std::ostream* out);
using MessageLog = std::vector<SeenMessage>;

inline SeenMessage Sent(ULONG msg, MPARAM mp1 = 0, MPARAM mp2 = 0) { return {msg, true, mp1, mp2}; }
inline SeenMessage Posted(ULONG msg, MPARAM mp1 = 0, MPARAM mp2 = 0) { return {msg, false, mp1, mp2}; }
inline SeenMessage Control(USHORT id, USHORT code) { return Sent(WM_CONTROL, MPFROM2SHORT(id, code)); }
inline SeenMessage Command(USHORT id, USHORT source) { return Posted(WM_COMMAND, id, MPFROM2SHORT(source, FALSE)); }

// RecordingProc dismisses its dialog with kBackstopResult when it takes
// kBackstop, without recording it: posted behind a test's actions, it ends a
// modal loop that those actions failed to end. kRunAct, not recorded either,
// runs RunModal's actions inside the loop.
constexpr ULONG kBackstop = WM_USER + 0x7FF;
constexpr ULONG kBackstopResult = 0xBAC;
constexpr ULONG kRunAct = WM_USER + 0x7FE;

// Everything RecordingProc has seen, in order.
extern MessageLog Seen;
// Runs after each message is recorded, before the default processing.
extern std::function<void(HWND, ULONG, MPARAM, MPARAM)> Reaction;
MRESULT RecordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

extern HAB TestAnchor;

// No window of the toolkit's is left: no widget, or nothing on the screen.
void ExpectNothingShown();

// ---- What a person does, through the toolkit's own input --------------------------------
// On Qt the events go to the control's widget; on a terminal the control
// takes the focus (nothing happens when it cannot) and the keys are typed.
enum class UserKey { Space, Up, Down, PageUp, PageDown, Home, End, Enter, KeypadEnter, Escape };
void PressKey(HWND dialog, ULONG id, UserKey key);
void TypeText(HWND dialog, ULONG id, const char* text);
void Click(HWND dialog, ULONG id);  // at the control's middle
void RequestClose(HWND dialog);     // the window manager's close request, F10
// Tab once round the dialog's tab stops from the first, each taking the
// focus in turn (checked on the way).
void MoveFocusRound(HWND dialog);
// Opens the drop-down list as a person does (a click, Space), checks that it
// shows, and closes it again with Escape.
void OpenAndCloseList(HWND dialog, ULONG id);
// What the toolkit shows.
bool FrameShown(HWND dialog);
bool ShownChecked(HWND dialog, ULONG id);
std::vector<ULONG> TabOrder(HWND dialog);  // the ids Tab visits, from the first

// A row of a table of cases prints as its name.
template <typename Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Names the cases of a parameterised test by their rows' names.
struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const
    {
        return row.param.name;
    }
};

class PmTest : public ::testing::Test {
protected:
    void SetUp() override;
    // No window and no message may outlive a test.
    void TearDown() override;

    // The fixture dialog, owned by the desktop; the log starts after its WM_INITDLG.
    HWND CreateFixture(HWND parent = HWND_DESKTOP, const DLGTEMPLATE* dialog = &FixtureDialog);
    QWidget* Widget(HWND dialog, ULONG id);  // Qt only
    // Dispatches what is queued now, without waiting.
    void DispatchPosted();
    // Runs the dialog modally; `act` runs inside its loop, followed by kBackstop.
    ULONG RunModal(HWND dialog, std::function<void()> act);
};
