#pragma once

#include "platform/window/pm.h"

// The About box (template DLG_ABOUT): the program title and the licence lines.
MRESULT AboutDialogProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2);
