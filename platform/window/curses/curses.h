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
// Gives the control the focus, as Tab would.
void PmFocus(HWND control);
// The screen as text, one string per row, as the last redraw left it.
std::vector<std::string> PmScreenRows();
