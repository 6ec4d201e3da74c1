#pragma once

#include "platform/window/pm.h"

// The Settings dialog (template DLG_SETTINGS): base port, lock period, input
// names and the restore flag. OK applies them all; Cancel and Close nothing.
MRESULT SettingsDialogProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2);

// The dialog's result after an OK that changed the base port: the main window
// then reads the codec at the new port and shows it. Every other end gives 0.
constexpr ULONG kSettingsNewPort = 1;
