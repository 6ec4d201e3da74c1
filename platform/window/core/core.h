#pragma once

// What the window services are whatever the toolkit: the handle table, the
// message queue, procedure calls, the modal loop, and the rules of every
// control (what its messages do, when it notifies, its text). Each toolkit
// keeps its own record of a window derived from WindowRecord, draws what the
// record holds and reports the user's input with the calls below; it
// provides the calls at the end of this header.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
    ULONG style = 0;      // as the template gives it
    std::string text;     // frames: the title; entry fields: what they hold; labels, boxes, buttons: as given
    bool enabled = true;  // its own state, whatever its dialog's
    bool visible = true;

    // Frames.
    PFNWP proc = nullptr;
    std::vector<HWND> children;   // in template order
    std::vector<ULONG> childIds;  // children[i]'s id, searched on every message sent by id
    HWND defaultButton = NULLHANDLE;
    bool modal = false;
    bool dismissed = false;
    ULONG result = 0;

    // Check boxes: the state exactly as BM_SETCHECK gave it.
    ULONG checkState = 0;
    // Sliders: positions 0 .. increments - 1.
    int increments = 1;
    int position = 0;
    // Drop-down lists.
    std::vector<std::string> items;
    int selection = -1;
    // What the control tells the user and assistive technology.
    std::string tooltip, accessibleName, accessibleValue;
    // Sliders: WM_SETACCESSIBLESCALE's, in tenths; no positions per step: none given.
    int valueAtZeroTenths = 0;
    int valuePerStepTenths = 0;
    int positionsPerStep = 0;
};

// A slider's accessible value at a position, and the position of the step
// nearest to a value, held within the scale; the position itself where no
// scale was given.
double AccessibleValue(const WindowRecord& slider, int position);
int PositionNearest(const WindowRecord& slider, double value);

// The handle table. Handles are never reused, so a stale one finds nothing.
WindowRecord* FindRecord(HWND hwnd);
std::vector<HWND> Frames();  // in creation order
void DestroyAllWindows();
// Posts or sends the message to every dialog whose parent is the desktop.
void PostToDesktopFrames(ULONG msg);
void SendToDesktopFrames(ULONG msg);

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
int SignalFd();       // the pipe's read end; -1 when signals are not taken
void DrainSignals();  // empties the pipe and posts the close request

// ---- The user's input, as each toolkit reports it ------------------------------------
// Each changes the record, has the toolkit show it, and notifies the dialog
// when something changed, as the program's own changes do.
void SetCheckState(WindowRecord& box, ULONG state);
void MoveSlider(WindowRecord& slider, int position, USHORT code);  // held within the scale
void SelectItem(WindowRecord& list, int index);                    // -1: none
// An entry field's text as the user edited it; the toolkit shows it already.
void EditText(WindowRecord& field, std::string text);
// Posts the button's command, when it is enabled.
void PressButton(const WindowRecord& button);
void PressDefaultButton(const WindowRecord& frame);
// Escape: the cancel command, which a dialog is free to ignore.
void PostCancel(HWND frame);
// What WinQueryWindowText gives: a list's selected item, nothing for a slider.
std::string WindowText(const WindowRecord& window);

// ---- The toolkit's side --------------------------------------------------------
// Its own record of a window, empty.
std::unique_ptr<WindowRecord> NewWindowRecord();
// True once the display (or terminal) is open.
bool DisplayReady();
bool OpenDisplay();  // false, after one line on stderr, when there is none
void CloseDisplay();
void RingDisplayBell();
void NameWindowList(const char* title);
// Starts or stops watching SignalFd() in the toolkit's event loop.
void WatchTerminationSignals(bool watch);
// Handles the toolkit's events, waiting for at least one when none is pending.
void WaitForEvents();
// Makes a WaitForEvents in progress return; called from any thread, with
// QueueLock held.
void WakeWindowThread();

// A dialog's windows, once CreateDialog has made the records of its template:
// the frame's (its record holds its parent, owner and title), each control's
// (frame.children, in template order; each record holds what its item gives),
// and what needs them all (tab order, focus). WM_INITDLG follows, then ShowFrame.
void CreateDialogWindows(WindowRecord& frame, const DLGTEMPLATE& dialog);
void ShowFrame(WindowRecord& frame);
// Shows a frame for its modal run, the other windows taking no input, or
// hides it after the run.
void ShowModal(WindowRecord& frame, bool modal);
void HideFrame(WindowRecord& frame);
void SetFrameIcon(WindowRecord& frame, HPOINTER icon);
// The frame is gone from the table, its controls and dialogs with it.
void DestroyFrameWindow(WindowRecord& frame);

// Show what the record now holds, quietly: no notification comes of it.
void ShowText(WindowRecord& window);
void ShowEnabled(WindowRecord& window);
void ShowCheckState(WindowRecord& box);
void ShowSliderPosition(WindowRecord& slider);
void ShowListItems(WindowRecord& list);  // the items and the selection
void ShowSelection(WindowRecord& list);
void ShowAnnotation(WindowRecord& control, ULONG msg);  // WM_SETTOOLTIP, WM_SETACCESSIBLENAME, WM_SETACCESSIBLEVALUE

}  // namespace pm
