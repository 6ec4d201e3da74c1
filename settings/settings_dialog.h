#pragma once

#include "platform/window/pm.h"

// The Settings dialog (template DLG_SETTINGS): base port, lock period, input
// names and the restore flag. OK applies them all; Cancel and Close nothing.
MRESULT SettingsDialogProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2);
