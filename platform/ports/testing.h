#pragma once

// For tests only: the target tarvik_ports_testing, which no program links
// (the recorder's backend is in recorded.h).

#include "platform/ports/ports.h"

// The clock the rule for a lost pair goes by; null: the steady clock.
void SetPortClock(PortClock clock);
