#pragma once

// Inside the window services on a terminal: the handle table, procedure
// calls, controls as plain records, the screen and the input loop.

#include <string>
#include <vector>

#include "platform/window/curses/layout.h"
#include "platform/window/pm.h"
#include "platform/window/text.h"

namespace pm {

enum class Kind { Frame, GroupBox, Label, PushButton, CheckBox, Slider, ComboBox, EntryField };

struct Window {
    HWND hwnd = NULLHANDLE;
    HWND parent = NULLHANDLE;  // a control's dialog; a dialog's parent (HWND_DESKTOP or a dialog)
    HWND owner = NULLHANDLE;
    ULONG id = 0;
    Kind kind = Kind::Frame;
    ULONG style = 0;
    std::string text;  // frames: the title
    bool enabled = true;
    bool visible = true;
    CellRect cells;  // frames: on the screen; controls: within their frame

    // What the status line tells about a control.
    std::string tooltip, accessibleName, accessibleValue;

    // Frames.
    PFNWP proc = nullptr;
    std::vector<HWND> children;  // in template order
    HWND focus = NULLHANDLE;
    HWND defaultButton = NULLHANDLE;
    bool shown = false;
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
    bool open = false;
    int highlighted = 0;  // in the open list
    // Entry fields: the cursor as a byte offset into text.
    std::size_t cursor = 0;
};

// The handle table.
Window* Find(HWND hwnd);
Window& Register(Window window);  // assigns the handle
std::vector<HWND> Frames();  // in creation order
void DestroyAllWindows();
void PostToDesktopFrames(ULONG msg);

// Procedure calls, as the Qt services make them.
MRESULT CallProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2, bool sent);
void Notify(HWND control, USHORT code);
MRESULT Dispatch(const QMSG& qmsg);
bool TakeMessage(QMSG* qmsg);
void PutBackMessage(const QMSG& qmsg);
void RunModalLoop(HWND dialog);

// The queue's wake-up: posting from any thread makes WaitForEvents return.
void OpenWakePipe();
void CloseWakePipe();
int WakeFd();       // read end, for the input loop's poll
void DrainWakePipe();
void CloseOnTerminationSignals();
void StopClosingOnSignals();
int SignalFd();     // read end; -1 when signals are not taken
void DrainSignals();  // and posts the close request

// The screen.
bool ScreenReady();
bool OpenScreen();  // false, after one line on stderr, when there is no terminal
void CloseScreen();
void MarkDirty();   // the next wait redraws first
// Handles what the terminal sent and what was posted, redrawing before it
// waits for at least one event.
void WaitForEvents();
// Handles pending input without waiting; for tests.
void ProcessPendingInput();
void Beep();
// The frame that takes input: the topmost modal one, else the topmost shown.
HWND ActiveFrame();
// Tab order of a frame: focusable controls in template order.
void FocusNext(Window& frame, int direction);
void FixFocus(Window& frame);  // moves focus off a control that can no longer have it

// Controls.
void CreateControl(Window& control, const DLGITEM& item, const CellRect& cells, Window& frame);
MRESULT ControlMessage(Window& control, ULONG msg, MPARAM mp1, MPARAM mp2);
std::string ControlText(const Window& control);
bool SetControlText(Window& control, const std::string& text);
bool CanFocus(const Window& control);
// A key for the focused control; false when the control does not take it.
bool ControlKey(Window& control, int key, bool isChar);
// A click at a cell of the control, relative to its own rectangle.
void ControlClick(Window& control, int col, int row);
void PressButton(const Window& button);
void MoveSlider(Window& slider, int position, USHORT code);
void SelectItem(Window& list, int index);
// The status line's name and value for a control.
std::string StatusName(const Window& control);
std::string StatusValue(const Window& control);

}  // namespace pm
