#pragma once

#include "platform/window/pm.h"

// Enables or disables every control that follows the settings from the
// current base port and lock rate alone, whatever earlier calls did: the
// strips, Both boxes, source lists, group boxes and labels while a base port
// is set; the Lock boxes while the lock rate is nonzero.
void UpdateEnabledControls();
