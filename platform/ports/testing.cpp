/*
 * Hands a test's clock to the shared rule for lost pairs.
 */
#include "platform/ports/testing.h"

#include "platform/ports/loss_retry.h"

void SetPortClock(PortClock clock) { PortLoss.SetClock(clock); }
