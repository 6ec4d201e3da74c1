#pragma once

#include "platform/window/pm.h"

// Enables or disables every control that follows the settings from the
// current base port, the lock rate and the registers the codec's pair
// reaches alone, whatever earlier calls did: the strips, Both boxes, source
// lists, group boxes and labels while a base port is set; the Lock boxes
// while the lock rate is nonzero; but for the strips of the registers the
// pair does not reach (DisableUnreachedStrips).
void UpdateEnabledControls();
