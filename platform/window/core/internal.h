#pragma once

// Inside the core: what its files share and the toolkits do not call.

#include "platform/window/core/core.h"

namespace pm {

WindowRecord& RegisterRecord(std::unique_ptr<WindowRecord> record);  // assigns the handle
// Forgets a frame, its controls and first the dialogs it owns or parents
// (by WinDestroyWindow); returns its record for the toolkit to finish with.
std::unique_ptr<WindowRecord> ForgetFrame(HWND hwnd);
HWND CreateDialog(HWND parent, HWND owner, PFNWP proc, const DLGTEMPLATE& dialog, void* params, bool showVisible);

MRESULT ControlMessage(WindowRecord& control, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL SetWindowText(WindowRecord& window, const char* text);

void ClearQueue();
void CloseOnTerminationSignals();
void StopClosingOnSignals();

}  // namespace pm
