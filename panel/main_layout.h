#pragma once

#include "platform/window/pm.h"

// The main-window controls that follow the settings, each list ended by 0:
// the strips, Both boxes, source lists, group boxes and labels while a base
// port is set; the Lock boxes while the lock rate is nonzero.
extern const ULONG PortControlList[43];
extern const ULONG LockControlList[8];

// Enables or disables every listed control from the current base port and
// lock rate alone, whatever earlier calls did.
void UpdateEnabledControls();
