// The handle table, procedure calls, dialogs from templates, the modal loop,
// and the calls on any window.

#include <algorithm>
#include <map>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/profile/prf.h"
#include "platform/window/core/internal.h"
#include "platform/window/core/text.h"
#include "platform/window/translate.h"
#include "platform/window/resources.h"
#include "platform/window/test_access.h"

namespace pm {
namespace {

// Ordered by handle, so by creation: later frames lie above earlier ones.
std::map<HWND, std::unique_ptr<WindowRecord>> Windows;
// Counts upward and a number is not handed out twice, so a handle kept after its window is gone
// finds no record instead of a newer window.
HWND NextHandle = HWND_DESKTOP + 1;

// Zero means that no procedure is running in this loop; the profile is flushed when the count
// returns to zero.
int ProcDepth = 0;           // procedure calls in progress in the running loop
bool CurrentIsSent = false;  // how the innermost procedure call was delivered

// Static and button styles keep their type in the low byte, flags above it.
constexpr ULONG kTypeMask = 0x00FF;

}  // namespace

Kind KindOf(const DLGITEM& item)
{
    switch (item.cls) {
    case WC_STATIC: return (item.style & kTypeMask) == SS_GROUPBOX ? Kind::GroupBox : Kind::Label;
    // A button type other than the check box falls back to a push button, as an unknown static
    // type does to a label.
    case WC_BUTTON: return (item.style & kTypeMask) == BS_AUTOCHECKBOX ? Kind::CheckBox : Kind::PushButton;
    case WC_SLIDER: return Kind::Slider;
    case WC_COMBOBOX: return Kind::ComboBox;
    case WC_ENTRYFIELD: return Kind::EntryField;
    case WC_FRAME: break;
    }
    return Kind::Label;  // a frame among the items shows as an empty static
}

// Null for a handle that is not in the table, the desktop's included. The pointer survives the
// registering of further windows, but not a procedure call that may destroy this one: look the
// handle up again after such a call.
WindowRecord* FindRecord(HWND hwnd)
{
    auto it = Windows.find(hwnd);
    return it == Windows.end() ? nullptr : it->second.get();
}

WindowRecord& RegisterRecord(std::unique_ptr<WindowRecord> record)
{
    record->hwnd = NextHandle++;
    // Taken before the move: the record stays where it is on the heap, so the reference remains
    // good once the table owns it.
    WindowRecord& registered = *record;
    Windows.emplace(registered.hwnd, std::move(record));
    return registered;
}

// A copy in handle order, so callers may destroy windows while they walk it; a handle in it can
// then be stale.
std::vector<HWND> Frames()
{
    std::vector<HWND> frames;
    for (const auto& [handle, window] : Windows)
        if (window->kind == Kind::Frame) frames.push_back(handle);
    return frames;
}

// Takes the newest frame first and reads the list anew each round, since destroying one frame can
// take others with it. Controls leave the table with their frame, so while the table holds
// something there is a frame for back() to return.
void DestroyAllWindows()
{
    while (!Windows.empty()) WinDestroyWindow(Frames().back());
}

// Queues the message instead of calling the procedures, so the table does not change during the
// walk and the record needs no null check.
void PostToDesktopFrames(ULONG msg)
{
    for (HWND frame : Frames())
        if (FindRecord(frame)->parent == HWND_DESKTOP) WinPostMsg(frame, msg, 0, 0);
}

// Calls the procedures directly. One of them may destroy a frame further along in the list, so
// each handle is looked up again before its turn.
void SendToDesktopFrames(ULONG msg)
{
    for (HWND frame : Frames())
        if (const WindowRecord* window = FindRecord(frame); window && window->parent == HWND_DESKTOP)
            CallProc(frame, msg, 0, 0, true);
}

// Takes a frame and its controls out of the table and hands the frame's record to the caller, who
// still needs it to tear down the display side. Null when the handle is unknown.
std::unique_ptr<WindowRecord> ForgetFrame(HWND hwnd)
{
    // Dependents go first, and theirs before them through the recursion: if 5 owns 9 and 9 owns
    // 12, destroying 5 removes 12, then 9, then 5. The outer walk then meets 12 in its list and
    // finds no record, hence the null check.
    for (HWND frame : Frames())
        if (const WindowRecord* other = FindRecord(frame); other && (other->parent == hwnd || other->owner == hwnd))
            WinDestroyWindow(frame);
    const auto it = Windows.find(hwnd);
    if (it == Windows.end()) return nullptr;
    std::unique_ptr<WindowRecord> record = std::move(it->second);
    Windows.erase(it);
    for (HWND child : record->children) Windows.erase(child);
    return record;
}

// The one place where a window procedure is called. A window that is gone or has no procedure
// answers 0.
MRESULT CallProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2, bool sent)
{
    const WindowRecord* window = FindRecord(dialog);
    if (!window || !window->proc) return 0;
    // Copied out because the procedure may destroy its own window; the record is not touched after
    // the call.
    const PFNWP proc = window->proc;
    // Calls nest: a posted message's procedure may send another message. The flag is true during
    // the inner call and must read false again when the outer procedure goes on.
    const bool outerIsSent = CurrentIsSent;
    CurrentIsSent = sent;
    ++ProcDepth;
    const MRESULT result = proc(dialog, msg, mp1, mp2);
    --ProcDepth;
    CurrentIsSent = outerIsSent;
    // The writes of one message reach the disk together.
    if (ProcDepth == 0) PrfFlushProfile();
    return result;
}

// Tells the control's parent of an event, with the id and the code packed into mp1; the id is cut
// to 16 bits. The parent's procedure runs before this returns and may destroy the control, so
// callers must not rely on their record afterwards.
void Notify(HWND control, USHORT code)
{
    const WindowRecord* window = FindRecord(control);
    if (!window) return;
    CallProc(window->parent, WM_CONTROL, MPFROM2SHORT(USHORT(window->id), code), 0, true);
}

// Delivers a message taken from the queue, which is why a frame's procedure sees it as not sent.
MRESULT Dispatch(const QMSG& qmsg)
{
    WindowRecord* window = FindRecord(qmsg.hwnd);
    if (!window) return 0;
    if (window->kind == Kind::Frame) return CallProc(qmsg.hwnd, qmsg.msg, qmsg.mp1, qmsg.mp2, false);
    const MRESULT result = ControlMessage(*window, qmsg.msg, qmsg.mp1, qmsg.mp2);
    // A control's message does not go through CallProc itself, so the flush is repeated here under
    // the same condition.
    if (ProcDepth == 0) PrfFlushProfile();
    return result;
}

// Whether the window is the dialog, one of its controls or a dialog it owns
// or parents, however deep.
bool Within(HWND hwnd, HWND dialog)
{
    // Climbs from a control to its frame, and from a frame on the desktop to its owner. For
    // control 8 in box 7 owned by dialog 4 it visits 8, 7 and 4. It stops at the desktop, which
    // has no record.
    for (const WindowRecord* window = FindRecord(hwnd); window;
         window = FindRecord(window->parent != HWND_DESKTOP ? window->parent : window->owner))
        if (window->hwnd == dialog) return true;
    return false;
}

// Runs messages until ended() says so or WM_QUIT arrives. Loops nest when a dialog's procedure
// opens another dialog.
void RunModalLoop(HWND dialog, const std::function<bool()>& ended)
{
    // The dialog's messages are outermost for this loop.
    const int outerDepth = ProcDepth;
    // A dialog opened from a procedure starts at depth 1. Without the reset its messages would run
    // at depth 2 and nothing would be flushed until it closed. The old depth is put back at the
    // end so that the outer CallProc counts down to 0 correctly.
    ProcDepth = 0;
    while (!ended()) {
        QMSG qmsg;
        if (!TakeMessage(&qmsg)) {
            // Waits only with the queue empty, then asks ended() again before taking a message.
            WaitForEvents();
        } else if (qmsg.msg == WM_QUIT) {
            // Put back so that the loop outside this one finds it too; nested dialogs unwind one
            // after another this way.
            PutBackMessage(qmsg);
            break;
        } else if ((qmsg.msg == WM_COMMAND || qmsg.msg == WM_CONTROL) && !Within(qmsg.hwnd, dialog)) {
            // Input for a window the dialog blocks, also input queued before
            // the dialog came up: dropped, as the toolkit drops clicks on it.
        } else {
            // Other messages for blocked windows still get through; just commands and control
            // notices are held back.
            Dispatch(qmsg);
        }
    }
    ProcDepth = outerDepth;
}

// Builds the records, then the display side, then sends WM_INITDLG, so the procedure finds its
// controls in place and can fill them before the dialog is shown. Returns NULLHANDLE without a
// display, or when the procedure destroyed the dialog while it was being set up.
HWND CreateDialog(HWND parent, HWND owner, PFNWP proc, const DLGTEMPLATE& dialog, void* params, bool showVisible)
{
    if (!DisplayReady()) return NULLHANDLE;
    std::unique_ptr<WindowRecord> made = NewWindowRecord();
    // A parent or owner without a record counts as the desktop, so the links followed by Within
    // and ForgetFrame start out valid.
    made->parent = FindRecord(parent) ? parent : HWND_DESKTOP;
    made->owner = FindRecord(owner) ? owner : HWND_DESKTOP;
    made->id = dialog.id;
    made->style = dialog.style;
    made->text = dialog.title ? Translate(dialog.title) : "";
    made->proc = proc;
    WindowRecord& frame = RegisterRecord(std::move(made));
    const HWND hwnd = frame.hwnd;
    for (ULONG i = 0; i < dialog.itemCount; ++i) {
        const DLGITEM& item = dialog.items[i];
        made = NewWindowRecord();
        made->parent = hwnd;
        made->id = item.id;
        made->kind = KindOf(item);
        made->style = item.style;
        made->text = item.text ? Translate(item.text) : "";
        made->enabled = !(item.style & WS_DISABLED);
        made->visible = item.style & WS_VISIBLE;
        // At least 1, so that the last slider position, increments - 1, is not negative.
        made->increments = std::max<int>(1, item.scale);
        WindowRecord& control = RegisterRecord(std::move(made));
        // children and childIds grow together in template order: index i is template item i in
        // both. The tooltip loop below and WinWindowFromID depend on that.
        frame.children.push_back(control.hwnd);
        frame.childIds.push_back(item.id);
        // With several default buttons in a template the last one counts.
        if (control.kind == Kind::PushButton && (item.style & BS_DEFAULT)) frame.defaultButton = control.hwnd;
    }
    CreateDialogWindows(frame, dialog);
    // A button's text the catalogue cut short carries the whole as its tooltip.
    for (ULONG i = 0; i < dialog.itemCount; ++i) {
        // No null check: the dialog's procedure has not been called yet, so its controls are still
        // in the table.
        WindowRecord& control = *FindRecord(frame.children[i]);
        if (control.kind != Kind::PushButton || !dialog.items[i].text) continue;
        if (const char* whole = WholeText(dialog.items[i].text, control.text.c_str())) {
            control.tooltip = whole;
            ShowAnnotation(control, WM_SETTOOLTIP);
        }
    }

    CallProc(hwnd, WM_INITDLG, 0, reinterpret_cast<MPARAM>(params), true);
    WindowRecord* window = FindRecord(hwnd);  // the procedure may have destroyed it
    // WinDlgBox passes showVisible as false and leaves the showing to WinProcessDlg.
    if (window && showVisible && (dialog.style & WS_VISIBLE)) ShowFrame(*window);
    return window ? hwnd : NULLHANDLE;
}

}  // namespace pm

using namespace pm;

// Bypasses the queue: the message is handled before this returns. An unknown window gives 0, which
// cannot be told from an answer of 0.
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    WindowRecord* window = FindRecord(hwnd);
    if (!window) return 0;
    if (window->kind == Kind::Frame) return CallProc(hwnd, msg, mp1, mp2, true);
    return ControlMessage(*window, msg, mp1, mp2);
}

MRESULT WinSendDlgItemMsg(HWND dialog, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinSendMsg(WinWindowFromID(dialog, id), msg, mp1, mp2);
}

// Looks among the window's direct children; when ids repeat, the first in template order is found.
HWND WinWindowFromID(HWND parent, ULONG id)
{
    const WindowRecord* window = FindRecord(parent);
    if (!window) return NULLHANDLE;
    for (std::size_t i = 0; i < window->childIds.size(); ++i)
        if (window->childIds[i] == id) return window->children[i];
    return NULLHANDLE;
}

HWND WinQueryWindow(HWND hwnd, LONG relation)
{
    const WindowRecord* window = FindRecord(hwnd);
    return window && relation == QW_PARENT ? window->parent : NULLHANDLE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cchMax, char* buffer)
{
    const WindowRecord* window = FindRecord(hwnd);
    return CopyText(window ? WindowText(*window).c_str() : nullptr, cchMax, buffer);
}

BOOL WinSetWindowText(HWND hwnd, const char* text)
{
    WindowRecord* window = FindRecord(hwnd);
    return window ? SetWindowText(*window, text) : FALSE;
}

BOOL WinEnableWindow(HWND hwnd, BOOL enable)
{
    WindowRecord* window = FindRecord(hwnd);
    if (!window) return FALSE;
    window->enabled = enable != FALSE;
    ShowEnabled(*window);
    return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd)
{
    const WindowRecord* window = FindRecord(hwnd);
    return window && window->enabled ? TRUE : FALSE;
}

// Refuses controls, which go with their frame. The records leave the table before the display side
// is torn down, so lookups during the teardown no longer find the window. The procedure gets no
// message about it.
BOOL WinDestroyWindow(HWND hwnd)
{
    const WindowRecord* window = FindRecord(hwnd);
    if (!window || window->kind != Kind::Frame) return FALSE;
    const std::unique_ptr<WindowRecord> record = ForgetFrame(hwnd);
    DestroyFrameWindow(*record);
    return TRUE;
}

// Reports the calling process and thread, whichever window is asked about; either pointer may be
// null.
BOOL WinQueryWindowProcess(HWND hwnd, PID* pid, TID* tid)
{
    if (!FindRecord(hwnd)) return FALSE;
    if (pid) *pid = PID(getpid());
    if (tid) *tid = TID(syscall(SYS_gettid));
    return TRUE;
}

HWND WinLoadDlg(HWND parent, HWND owner, PFNWP proc, HMODULE, ULONG id, void* params)
{
    const DLGTEMPLATE* dialog = FindDialogResource(id);
    return dialog ? CreateDialog(parent, owner, proc, *dialog, params, true) : NULLHANDLE;
}

HWND WinCreateDlg(HWND parent, HWND owner, PFNWP proc, const DLGTEMPLATE* dialog, void* params)
{
    return dialog ? CreateDialog(parent, owner, proc, *dialog, params, true) : NULLHANDLE;
}

// Creates the dialog hidden, runs it and destroys it. If its procedure has already destroyed it,
// the second WinDestroyWindow finds no record and does nothing.
ULONG WinDlgBox(HWND parent, HWND owner, PFNWP proc, HMODULE, ULONG id, void* params)
{
    const DLGTEMPLATE* dialog = FindDialogResource(id);
    const HWND hwnd = dialog ? CreateDialog(parent, owner, proc, *dialog, params, false) : NULLHANDLE;
    if (!hwnd) return DID_ERROR;
    const ULONG result = WinProcessDlg(hwnd);
    WinDestroyWindow(hwnd);
    return result;
}

// Blocks until WinDismissDlg is called, the dialog is destroyed or WM_QUIT arrives; the last two
// give DID_ERROR. The dialog itself is left for the caller to destroy.
ULONG WinProcessDlg(HWND dialog)
{
    WindowRecord* window = FindRecord(dialog);
    if (!window || window->kind != Kind::Frame) return DID_ERROR;
    window->modal = true;
    window->dismissed = false;
    ShowModal(*window, true);

    // Captures the handle and not the record, which a procedure may destroy while the loop runs.
    RunModalLoop(dialog, [dialog] {
        const WindowRecord* shown = FindRecord(dialog);
        return !shown || shown->dismissed;
    });

    window = FindRecord(dialog);
    if (!window) return DID_ERROR;
    window->modal = false;
    ShowModal(*window, false);
    // Still here but not dismissed means that WM_QUIT ended the loop.
    return window->dismissed ? window->result : DID_ERROR;
}

// Stores the result and hides the frame without destroying it. A running WinProcessDlg notices at
// its next check, once the current message is done, so the caller's procedure carries on with a
// live window.
BOOL WinDismissDlg(HWND dialog, ULONG result)
{
    WindowRecord* window = FindRecord(dialog);
    if (!window || window->kind != Kind::Frame) return FALSE;
    window->dismissed = true;
    window->result = result;
    HideFrame(*window);
    return TRUE;
}

MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM)
{
    WindowRecord* window = FindRecord(hwnd);
    if (!window || window->kind != Kind::Frame) return 0;
    switch (msg) {
    case WM_CLOSE:
        // Closing a modal dialog cancels it; a modeless one stays until its procedure acts.
        if (window->modal) WinDismissDlg(hwnd, DID_CANCEL);
        return 0;
    case WM_SETICON: SetFrameIcon(*window, HPOINTER(mp1)); return TRUE;
    default: return 0;
    }
}

LONG WinLoadString(HAB, HMODULE, ULONG id, LONG cchMax, char* buffer)
{
    return CopyText(Translate(FindStringResource(id)), cchMax, buffer);
}

LONG WinLoadMessage(HAB, HMODULE, ULONG id, LONG cchMax, char* buffer)
{
    return CopyText(Translate(FindMessageResource(id)), cchMax, buffer);
}

BOOL WinAlarm(HWND, ULONG)
{
    if (!DisplayReady()) return FALSE;
    RingDisplayBell();
    return TRUE;
}

// The switch handle is a constant that merely differs from NULLHANDLE; there is no entry behind it
// to look up.
HSWITCH WinCreateSwitchEntry(HAB, const SWCNTRL* entry)
{
    if (!entry || !DisplayReady() || !FindRecord(entry->hwnd)) return NULLHANDLE;
    NameWindowList(entry->szSwtitle);
    return 1;
}

// ---- Test access ---------------------------------------------------------------

bool PmIsSentMessage() { return CurrentIsSent; }

// Counts controls as well as frames: a dialog with three items adds four.
int PmWindowCount() { return int(Windows.size()); }
