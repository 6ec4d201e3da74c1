/*
 * Builds the dialog the window tests share, logs what its procedure receives and runs the test
 * program. A message goes through RecordingProc into Seen, then to Reaction, then to the default
 * processing unless it is a command. Seen, Reaction and PendingAct are globals, so SetUp and
 * TearDown reset the first two between tests, and one modal run at a time can have actions
 * waiting. The main function must set the environment before it starts the window services, and
 * the tests need the anchor and queue it creates.
 */
#include "tests/platform/window/pm_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/window/test_access.h"
#include "tests/support/window_system.h"

namespace {

// SLS_HOMETOP puts position 0 at the top, so a fresh slider cannot move up and its Down key raises
// the position.
constexpr ULONG kSliderStyle = WS_VISIBLE | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP;

constexpr DLGITEM FixtureItems[] = {
    {kSlider, WC_SLIDER, kSliderStyle, 6, 20, 16, 70, "", kSliderScale},
    {kLabel, WC_STATIC, WS_VISIBLE | SS_TEXT | DT_RIGHT, 30, 100, 50, 8, "Name:", 0},
    {kEntry, WC_ENTRYFIELD, WS_VISIBLE | WS_TABSTOP | ES_MARGIN | ES_AUTOSCROLL, 84, 100, 60, 8, "", 0},
    {kCheck, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 30, 80, 50, 10, "Mute", 0},
    {kQuietCheck, WC_BUTTON, WS_VISIBLE | BS_AUTOCHECKBOX, 84, 80, 50, 10, "Quiet", 0},
    {kList, WC_COMBOBOX, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 34, 24, 60, 44, "", 0},
    {kGroup, WC_STATIC, WS_VISIBLE | SS_GROUPBOX, 28, 20, 120, 54, "Source", 0},
    {kOk, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 60, 4, 40, 14, "OK", 0},
    {kCancel, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 104, 4, 40, 14, "Cancel", 0},
};

std::filesystem::path ScratchFolder;

}  // namespace

// clang-format off
const DLGTEMPLATE FixtureDialog = {
    77, WS_VISIBLE, FCF_TITLEBAR | FCF_SYSMENU, 10, 10, 160, 116, "Fixture",
    FixtureItems, sizeof FixtureItems / sizeof FixtureItems[0],
};
// clang-format on

MessageLog Seen;
std::function<void(HWND, ULONG, MPARAM, MPARAM)> Reaction;
HAB TestAnchor = NULLHANDLE;

void PrintTo(const SeenMessage& message, std::ostream* out)
{
    *out << (message.sent ? "sent " : "posted ") << "0x" << std::hex << message.msg << " (0x" << message.mp1 << ", 0x"
         << message.mp2 << ")" << std::dec;
}

namespace {

// Carries RunModal's actions to RecordingProc, as a message has room only for two parameters.
std::function<void()> PendingAct;

}  // namespace

MRESULT RecordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == kBackstop) return WinDismissDlg(hwnd, kBackstopResult);
    if (msg == kRunAct) {
        // Empties the slot before the call, so the actions cannot run twice and may fill it again
        // themselves.
        std::exchange(PendingAct, nullptr)();
        // Posted after the actions, so whatever they queued is handled first.
        WinPostMsg(hwnd, kBackstop, 0, 0);
        return 0;
    }
    Seen.push_back({msg, PmIsSentMessage(), mp1, mp2});
    if (Reaction) Reaction(hwnd, msg, mp1, mp2);
    // Commands stay with the procedure, as the program's procedures keep them.
    return msg == WM_COMMAND ? 0 : WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void PmTest::SetUp()
{
    Seen.clear();
    Reaction = nullptr;
}

void PmTest::TearDown()
{
    Reaction = nullptr;
    QMSG left;
    while (PmTakePostedMsg(&left)) ADD_FAILURE() << "message 0x" << std::hex << left.msg << " left in the queue";
    EXPECT_EQ(PmWindowCount(), 0) << "windows left";
    ExpectNothingShown();
}

HWND PmTest::CreateFixture(HWND parent, const DLGTEMPLATE* dialog)
{
    const HWND hwnd = WinCreateDlg(parent, parent, RecordingProc, dialog, nullptr);
    // Creation itself sends messages to the procedure; they are not part of any test's log.
    Seen.clear();
    return hwnd;
}

void PmTest::DispatchPosted()
{
    QMSG qmsg;
    while (PmTakePostedMsg(&qmsg)) WinDispatchMsg(TestAnchor, &qmsg);
}

ULONG PmTest::RunModal(HWND dialog, std::function<void()> act)
{
    PendingAct = std::move(act);
    WinPostMsg(dialog, kRunAct, 0, 0);
    const ULONG result = WinProcessDlg(dialog);
    // Unless it ended the loop, the backstop is still queued.
    QMSG left;
    // This takes one message only; anything behind it is reported by TearDown.
    if (result != kBackstopResult && PmTakePostedMsg(&left)) {
        EXPECT_EQ(left.msg, kBackstop);
    }
    return result;
}

int main(int argc, char** argv)
{
    // No display or terminal of the user's; the profile in a folder of the test's own.
    PrepareWindowSystem();
    // A writable array, because mkdtemp replaces the X characters in place.
    char scratch[] = "/tmp/tarvik-pm-test-XXXXXX";
    ScratchFolder = mkdtemp(scratch);
    setenv("XDG_CONFIG_HOME", ScratchFolder.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", ScratchFolder.c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    TestAnchor = WinInitialize(0);
    if (!TestAnchor || !WinCreateMsgQueue(TestAnchor, 0)) return 1;
    const int result = RUN_ALL_TESTS();
    WinTerminate(TestAnchor);
    std::filesystem::remove_all(ScratchFolder);
    return result;
}
