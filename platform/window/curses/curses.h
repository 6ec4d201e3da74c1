#pragma once

// For tests only: the terminal the window services use, and a way to have
// them take what was typed without waiting.

#include <string>
#include <vector>

#include "platform/window/test_access.h"

// Before WinInitialize: draw on and read from this terminal (a pseudo-
// terminal's slave side) rather than standard input and output.
void PmUseTerminal(int fd);
// Handles every key and mouse event the terminal has sent and every line
// written to stderr, then redraws.
void PmProcessInput();
// Waits until something written to stderr has come for the status line
// (true), or the time is up; then handles it as PmProcessInput does.
bool PmWaitForStderrLine(int timeoutMs);
// Gives the control the focus, as Tab would; false when it cannot take it.
bool PmFocus(HWND control);
// The control that has a frame's focus; NULLHANDLE for none.
HWND PmFocused(HWND frame);
// Whether a frame is on the screen.
bool PmIsShown(HWND frame);
// The screen cell a control begins at (its top-left one).
bool PmCellOf(HWND control, int* col, int* row);
// The screen as text, one string per row, as the last redraw left it.
std::vector<std::string> PmScreenRows();
