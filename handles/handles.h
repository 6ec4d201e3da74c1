#pragma once

#include "platform/window/pm.h"
#include "platform/window/translate.h"

// The process-wide handles and the program title. The shell sets each once at
// start-up; the main window, its strips and the dialogs reach the window
// system and the main window's controls through them.
extern HAB AnchorBlock;
extern HWND MainWindow;  // set when the main window's creation call returns
constexpr int kProgramTitleSize = 80;
extern char ProgramTitle[TextBytes(kProgramTitleSize)];

// How the program tells of an error: a message box with this caption and style.
constexpr const char* kErrorCaption = N_("Error !");
constexpr ULONG kErrorBoxStyle = MB_OK | MB_ERROR | MB_MOVEABLE;

// Shows a message-table text in a message box; 1 when the text is missing.
ULONG ShowMessage(HWND owner, ULONG messageId, const char* caption, ULONG style, ULONG alarm);
