/*
 * Runs a modal dialog from a list of user steps by standing in front of the dialog's own
 * procedure. RunDialog puts the script into Current and opens the box with ScriptedProc, which
 * passes messages on to the real procedure and posts a marker after WM_INITDLG; each marker runs
 * one step and posts the next. Current holds one run at a time, so a step must not call RunDialog
 * itself. The remaining helpers turn control ids into widgets, send them Qt test events and read
 * back what the program shows or stores.
 */
#include "tests/settings/dialog_fixture.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "handles/handles.h"
#include "lock/lock_thread.h"
#include "platform/ports/ports.h"
#include "platform/profile/prf.h"
#include "platform/window/qt/qt.h"

std::vector<ProfileWrite> ProfileWrites;

namespace {

constexpr ULONG kNextStep = WM_USER + 0x7F;  // mp1: the run it belongs to
constexpr ULONG kLeftOpen = 0xDEAD;

// The dialog being run: its own procedure and the user's steps.
struct Script {
    PFNWP proc = nullptr;
    const std::vector<Step>* steps = nullptr;
    std::size_t next = 0;
    MPARAM run = 0;
};
Script Current;

void PostNextStep(HWND dialog) { WinPostMsg(dialog, kNextStep, Current.run, 0); }

// Posted messages run in order, so when the marker arrives every message the
// previous step posted has been handled.
void RunNextStep(HWND dialog)
{
    // With no steps left nothing would end the modal loop, so the box is closed here and the test
    // fails instead of hanging.
    if (Current.next == Current.steps->size()) {
        ADD_FAILURE() << "the dialog is still open after its last step";
        WinDismissDlg(dialog, kLeftOpen);
        return;
    }
    (*Current.steps)[Current.next++](dialog);
    PostNextStep(dialog);
}

MRESULT ScriptedProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == kNextStep) {
        // A marker left over from an earlier run carries that run's number and is dropped, so it
        // cannot advance the present script.
        if (mp1 == Current.run) RunNextStep(dialog);
        return 0;
    }
    const MRESULT result = Current.proc(dialog, msg, mp1, mp2);
    // The real procedure has handled WM_INITDLG by now, so the first step finds the controls as it
    // set them up.
    if (msg == WM_INITDLG) PostNextStep(dialog);
    return result;
}

void RecordProfileWrite(PrfCall call, const char*, const char* key, const char* value)
{
    if (call == PrfCall::Write) ProfileWrites.push_back({key, value, LockThreadId != 0});
}

}  // namespace

void DialogTest::SetUp()
{
    ResetProgramState();
    // The main window through its start-up sequence on the empty profile.
    OpenMainWindow();

    // Emptied once the main window is open, so the records hold what the test causes and not the
    // start-up.
    ClearRecordedPortOperations();
    ProfileWrites.clear();
    SetPrfObserver(RecordProfileWrite);
}

void DialogTest::TearDown() { CloseMainWindow(); }

ULONG DialogTest::RunDialog(PFNWP proc, ULONG id, const std::vector<Step>& steps)
{
    static MPARAM runs = 0;
    // Only a pointer to the steps is kept. That is enough because WinDlgBox returns before the
    // caller's vector goes away.
    Current = {proc, &steps, 0, ++runs};
    const ULONG result = WinDlgBox(MainWindow, MainWindow, ScriptedProc, NULLHANDLE, id, nullptr);
    EXPECT_EQ(Current.next, steps.size()) << "the dialog ended before its last step";
    Current = {};
    return result;
}

QWidget* DialogTest::Control(HWND dialog, ULONG id)
{
    QWidget* widget = PmWidget(WinWindowFromID(dialog, id));
    EXPECT_NE(widget, nullptr) << "no control " << id;
    return widget;
}

std::string DialogTest::Text(HWND window, ULONG id)
{
    char text[TextBytes(64)];
    WinQueryWindowText(WinWindowFromID(window, id), 64, text);
    return text;
}

bool DialogTest::Enabled(HWND dialog, ULONG id) { return WinIsWindowEnabled(WinWindowFromID(dialog, id)) != FALSE; }

LONG DialogTest::CheckState(HWND dialog, ULONG id)
{
    return LONGFROMMR(WinSendDlgItemMsg(dialog, id, BM_QUERYCHECK, 0, 0));
}

void DialogTest::ClearField(HWND dialog, ULONG id)
{
    QWidget* field = Control(dialog, id);
    // Ctrl+A selects the whole text, so a single Backspace empties the field whatever its length.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
}

void DialogTest::TypeInto(HWND dialog, ULONG id, const std::string& text)
{
    ClearField(dialog, id);
    QTest::keyClicks(Control(dialog, id), QString::fromStdString(text));
}

void DialogTest::Click(HWND dialog, ULONG id) { QTest::mouseClick(Control(dialog, id), Qt::LeftButton); }

void DialogTest::PressKey(HWND dialog, Qt::Key key)
{
    QWidget* frame = PmWidget(dialog);
    // Null when no child of the frame has taken the focus; the key then goes to the frame itself.
    QWidget* focus = frame->focusWidget();
    QTest::keyClick(focus ? focus : frame, key);
}

void DialogTest::RequestClose(HWND dialog) { PmWidget(dialog)->close(); }

std::optional<std::string> DialogTest::ProfileValue(const char* key)
{
    // Flushed first and discarded second, so the query reads what was written out and not what is
    // held in memory.
    PrfFlushProfile();
    PrfDiscardProfileState();
    char value[TextBytes(32)];
    if (PrfQueryProfileString(HINI_USERPROFILE, "Tarvik", key, nullptr, value, 32) == 0) return std::nullopt;
    return std::string(value);
}

std::size_t DialogTest::PortOperationCount() { return RecordedPortOperations().size(); }

int main(int argc, char** argv) { return RunOffscreenTests(argc, argv); }
