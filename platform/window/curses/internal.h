#pragma once

// Inside the window services on a terminal: controls as plain records, the
// screen and the input loop.

#include <string>

#include "platform/window/core/core.h"
#include "platform/window/core/text.h"
#include "platform/window/curses/layout.h"

namespace pm {

struct Window : WindowRecord {
    ULONG style = 0;
    std::string text;  // frames: the title
    bool enabled = true;
    bool visible = true;
    CellRect cells;  // frames: on the screen; controls: within their frame
    CellRect area;   // labels: the line their text is aligned in

    // What the status line tells about a control.
    std::string tooltip, accessibleName, accessibleValue;

    // Frames.
    HWND focus = NULLHANDLE;
    HWND defaultButton = NULLHANDLE;
    bool shown = false;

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

inline Window* Find(HWND hwnd) { return static_cast<Window*>(FindRecord(hwnd)); }

// The queue's wake-up: posting from any thread makes WaitForEvents return.
void OpenWakePipe();
void CloseWakePipe();
int WakeFd();       // read end, for the input loop's poll
void DrainWakePipe();

// The screen.
bool ScreenReady();
bool OpenScreen();  // false, after one line on stderr, when there is no terminal
void CloseScreen();
// Handles pending input without waiting.
void ProcessPendingInput();
void Beep();
// The frame that takes input: the topmost modal one, else the topmost shown.
HWND ActiveFrame();
// Tab order of a frame: focusable controls in template order.
void FocusNext(Window& frame, int direction);
void FixFocus(Window& frame);  // moves focus off a control that can no longer have it

// Controls.
constexpr int kEscape = 27;  // the key code of Escape
void CreateControl(Window& control, const DLGITEM& item, const CellRect& cells, Window& frame);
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
