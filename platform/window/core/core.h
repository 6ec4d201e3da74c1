#pragma once

// What the window services are whatever the toolkit: the handle table, the
// message queue, procedure calls and the modal loop. Each toolkit keeps its
// own record of a window derived from WindowRecord and provides the calls at
// the end of this header.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/window/pm.h"

namespace pm {

enum class Kind { Frame, GroupBox, Label, PushButton, CheckBox, Slider, ComboBox, EntryField };
Kind KindOf(const DLGITEM& item);

struct WindowRecord {
    virtual ~WindowRecord() = default;

    HWND hwnd = NULLHANDLE;
    HWND parent = NULLHANDLE;  // a control's dialog; a dialog's parent (HWND_DESKTOP or a dialog)
    HWND owner = NULLHANDLE;
    ULONG id = 0;
    Kind kind = Kind::Frame;

    // Frames.
    PFNWP proc = nullptr;
    std::vector<HWND> children;   // in template order
    std::vector<ULONG> childIds;  // children[i]'s id, searched on every message sent by id
    bool modal = false;
    bool dismissed = false;
    ULONG result = 0;

    // Check boxes: the state exactly as BM_SETCHECK gave it.
    ULONG checkState = 0;
};

// The handle table. Handles are never reused, so a stale one finds nothing.
WindowRecord* FindRecord(HWND hwnd);
WindowRecord& RegisterRecord(std::unique_ptr<WindowRecord> record);  // assigns the handle
template <typename Record>
Record& Register(Record record)
{
    return static_cast<Record&>(RegisterRecord(std::make_unique<Record>(std::move(record))));
}
std::vector<HWND> Frames();  // in creation order
void DestroyAllWindows();
// Posts or sends the message to every dialog whose parent is the desktop.
void PostToDesktopFrames(ULONG msg);
void SendToDesktopFrames(ULONG msg);
// Forgets a frame, its controls and first the dialogs it owns or parents
// (by WinDestroyWindow); returns its record for the toolkit to finish with.
std::unique_ptr<WindowRecord> ForgetFrame(HWND hwnd);

// Calls a dialog's procedure. Sent messages nest inside the caller; a message
// handled at the outermost level of the running loop flushes the profile.
MRESULT CallProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2, bool sent);
// Sends WM_CONTROL (id, code) from a control to its dialog, at once.
void Notify(HWND control, USHORT code);
// Delivers a message taken from the queue.
MRESULT Dispatch(const QMSG& qmsg);
// Takes the next posted message without waiting; false when none is queued.
bool TakeMessage(QMSG* qmsg);
void PutBackMessage(const QMSG& qmsg);  // at the front, for the next take
void ClearQueue();
// Held while a post wakes the window thread: a toolkit takes it to change
// what WakeWindowThread uses.
std::mutex& QueueLock();
// Runs a loop of its own until `ended` says so or a WM_QUIT arrives (put
// back for the outer loop). Commands and control notifications for windows
// outside `dialog` (all of them for NULLHANDLE) are dropped; other messages,
// such as a termination signal's WM_CLOSE, are delivered.
void RunModalLoop(HWND dialog, const std::function<bool()>& ended);

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C) ask the windows to close, as
// the close request does, so that nothing the user set is lost; a second one
// ends the process at once. A signal writes to a pipe the toolkit watches.
void CloseOnTerminationSignals();
void StopClosingOnSignals();
int SignalFd();       // the pipe's read end; -1 when signals are not taken
void DrainSignals();  // empties the pipe and posts the close request

// ---- The toolkit's side --------------------------------------------------------
MRESULT ControlMessage(WindowRecord& control, ULONG msg, MPARAM mp1, MPARAM mp2);
// Handles the toolkit's events, waiting for at least one when none is pending.
void WaitForEvents();
// Makes a WaitForEvents in progress return; called from any thread, with
// QueueLock held.
void WakeWindowThread();
HWND CreateDialog(HWND parent, HWND owner, PFNWP proc, const DLGTEMPLATE& dialog, void* params, bool showVisible);
// Shows a frame for its modal run, the other windows taking no input, or
// hides it after the run.
void ShowModal(WindowRecord& frame, bool modal);
void HideFrame(WindowRecord& frame);
void SetFrameIcon(WindowRecord& frame, HPOINTER icon);

}  // namespace pm
