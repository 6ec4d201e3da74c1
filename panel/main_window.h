#pragma once

#include "platform/window/pm.h"

// The program's private messages to the main window.
constexpr ULONG StartupMessage = WM_USER;          // runs the start-up sequence, once
constexpr ULONG PortDeniedMessage = WM_USER + 1;   // mp1: first port of a pair without access
constexpr ULONG PortAnswersMessage = WM_USER + 2;  // mp1: first port of a pair that answers again
constexpr ULONG FollowMessage = WM_USER + 3;       // other programs changed registers (TakeFollowedChanges)
constexpr ULONG RetryAccessMessage = WM_USER + 4;  // about once a second while access is lost

MRESULT MainDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void HandleMainCommand(HWND hwnd, MPARAM mp1);
// What the Settings command does once the dialog has ended with result: after
// a new base port the codec is read there and every strip shown and written;
// then, however it ended, the source lists, names and enabled states follow.
void AfterSettingsDialog(ULONG result);
