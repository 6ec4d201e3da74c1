#pragma once

#include "platform/window/pm.h"

// Process-wide handles and the title, set once at start-up.
extern HAB AnchorBlock;
extern HWND MainWindow;  // set when the main window's creation call returns
constexpr int kProgramTitleSize = 80;
extern char ProgramTitle[TextBytes(kProgramTitleSize)];

// The program entry: runs the panel and returns only on a refused start.
int RunTarvik();

ULONG CreateMainWindow();
void CleanupAtExit(ULONG termination);
// Shows a message-table text in a message box; 1 when the text is missing.
ULONG ShowMessage(HWND owner, ULONG messageId, const char* caption, ULONG style, ULONG alarm);
