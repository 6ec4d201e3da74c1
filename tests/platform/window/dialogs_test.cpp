// Dialogs: creation and WM_INITDLG, tab order, destruction, and the modal
// loop with its ways of ending. The same on every toolkit.

#include <string>
#include <vector>

#include "resources/ids.h"
#include "tests/platform/window/pm_fixture.h"

namespace {

constexpr ULONG kPing = WM_USER + 1;

TEST_F(PmTest, InitDialogIsSentBeforeTheCallReturnsAndBeforeTheFrameShows)
{
    int params = 0;
    bool shownDuringInit = true;
    Reaction = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM) {
        if (msg != WM_INITDLG) return;
        shownDuringInit = FrameShown(hwnd);
        WinSetWindowText(WinWindowFromID(hwnd, kEntry), "x");  // its notification nests inside
    };
    const HWND dialog = WinCreateDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingProc, &FixtureDialog, &params);
    const MessageLog expected = {Sent(WM_INITDLG, 0, reinterpret_cast<MPARAM>(&params)), Control(kEntry, EN_CHANGE)};
    EXPECT_EQ(Seen, expected);
    EXPECT_FALSE(shownDuringInit);
    EXPECT_TRUE(FrameShown(dialog));
    char title[TextBytes(16)];
    WinQueryWindowText(dialog, 16, title);
    EXPECT_STREQ(title, "Fixture");
    WinDestroyWindow(dialog);
}

TEST_F(PmTest, TabStopsFollowTheTemplateOrder)
{
    const HWND dialog = CreateFixture();
    EXPECT_EQ(TabOrder(dialog), (std::vector<ULONG>{kSlider, kEntry, kCheck, kList, kOk, kCancel}))
        << "no label, group box or control without WS_TABSTOP";
    WinDestroyWindow(dialog);
}

TEST_F(PmTest, DestroyingAParentDestroysItsChildDialogs)
{
    const HWND parent = CreateFixture();
    const HWND child = CreateFixture(parent);
    EXPECT_TRUE(WinDestroyWindow(parent));
    EXPECT_EQ(WinQueryWindow(child, QW_PARENT), NULLHANDLE) << "gone with its parent";
    EXPECT_FALSE(WinDestroyWindow(child));
}

// ---- The modal loop -------------------------------------------------------------------

// Dismisses with the command's id, as a dialog's OK and Cancel do.
void DismissOnCommand(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM)
{
    if (msg == WM_COMMAND) WinDismissDlg(hwnd, SHORT1FROMMP(mp1));
}

TEST_F(PmTest, ModalLoopRunsUntilDismissedAndReturnsTheResult)
{
    const HWND dialog = CreateFixture();
    bool shownDuringLoop = false;
    Reaction = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        shownDuringLoop = FrameShown(hwnd);
        DismissOnCommand(hwnd, msg, mp1, mp2);
    };
    EXPECT_EQ(RunModal(dialog, [&] { Click(dialog, kCancel); }), ULONG(kCancel));
    EXPECT_TRUE(shownDuringLoop);
    EXPECT_FALSE(FrameShown(dialog)) << "hidden once dismissed";
    EXPECT_EQ(Seen, MessageLog{Command(kCancel, CMDSRC_PUSHBUTTON)});
    WinDestroyWindow(dialog);
}

// Escape gives the Cancel command; a procedure that ignores it keeps its dialog.
TEST_F(PmTest, EscapeAloneDoesNotEndAModalDialog)
{
    const HWND dialog = CreateFixture();
    EXPECT_EQ(RunModal(dialog, [&] { PressKey(dialog, kSlider, UserKey::Escape); }), kBackstopResult);
    EXPECT_EQ(Seen, MessageLog{Command(DID_CANCEL, CMDSRC_OTHER)});
    WinDestroyWindow(dialog);
}

// The default processing of a close request cancels a modal dialog and
// leaves a modeless one open.
TEST_F(PmTest, DefaultCloseDismissesOnlyAModalDialog)
{
    const HWND modal = CreateFixture();
    EXPECT_EQ(RunModal(modal, [&] { RequestClose(modal); }), ULONG(DID_CANCEL));
    EXPECT_EQ(Seen, MessageLog{Posted(WM_CLOSE)});
    WinDestroyWindow(modal);

    const HWND modeless = CreateFixture();
    RequestClose(modeless);
    DispatchPosted();
    EXPECT_TRUE(FrameShown(modeless));
    WinDestroyWindow(modeless);
}

TEST_F(PmTest, DialogBoxDestroysItsDialogAndReturnsTheResult)
{
    HWND seen = NULLHANDLE;
    Reaction = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM) {
        if (msg == WM_INITDLG) {
            seen = hwnd;
            EXPECT_FALSE(FrameShown(hwnd));
            WinPostMsg(hwnd, kPing, 0, 0);
            WinPostMsg(hwnd, kBackstop, 0, 0);
        }
        if (msg == kPing) {
            EXPECT_TRUE(FrameShown(hwnd));
            WinDismissDlg(hwnd, 7);
        }
    };
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordingProc, NULLHANDLE, DLG_MAIN, nullptr), 7u);
    EXPECT_EQ(WinQueryWindow(seen, QW_PARENT), NULLHANDLE) << "destroyed";
    DispatchPosted();  // the backstop, for a window that is gone
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordingProc, NULLHANDLE, 4242, nullptr), ULONG(DID_ERROR));
}

}  // namespace
