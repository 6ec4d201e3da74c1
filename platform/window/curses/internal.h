#pragma once

// Inside the window services on a terminal: where each record lies in
// cells, the screen and the input loop (the rules are in
// platform/window/core/).

#include <string>
#include <vector>

#include "platform/window/core/core.h"
#include "platform/window/curses/layout.h"

namespace pm {

struct Window : WindowRecord {
    CellRect cells;  // frames: on the screen; controls: within their frame
    CellRect area;   // labels: the line their text is aligned in

    // Frames.
    HWND focus = NULLHANDLE;
    bool shown = false;

    // Drop-down lists.
    bool open = false;
    int highlighted = 0;  // in the open list
    // Entry fields: the cursor as a byte offset into text.
    std::size_t cursor = 0;
};

inline Window* Find(HWND hwnd) { return static_cast<Window*>(FindRecord(hwnd)); }

constexpr int kEscape = 27;

// The queue's wake-up: posting from any thread makes WaitForEvents return.
int WakeFd();  // read end, for the input loop's poll
void DrainWakePipe();

// What is written to stderr while the screen is up: kept by a relay process
// and written to the real stderr when the screen closes, however the process
// ends; each line is also handed on for the status line.
bool StartStderrRelay();  // false, fd 2 left as it was, when it cannot
int RelayedLinesFd();     // for the input loop's poll; -1 when none runs
// Takes what has been handed on: each complete line, appended to *lines.
void TakeRelayedLines(std::vector<std::string>* lines);
// Gives fd 2 back and lets the relay write what it kept, waiting at most a second.
void StopStderrRelay();

// The screen.
bool OpenScreen();  // false, after one line on stderr, when there is no terminal
void CloseScreen();
// Handles pending input without waiting.
void ProcessPendingInput();
// Tab order of a frame: focusable controls in template order.
void FocusNext(Window& frame, int direction);
void FixFocus(Window& frame);  // moves focus off a control that can no longer have it

// Controls.
bool CanFocus(const Window& control);
// A key for the focused control; false when the control does not take it.
bool ControlKey(Window& control, int key, bool isChar);
// A click at a cell of the control, relative to its own rectangle.
void ControlClick(Window& control, int col, int row);
// The status line's name and value for a control.
std::string StatusName(const Window& control);
std::string StatusValue(const Window& control);

}  // namespace pm
