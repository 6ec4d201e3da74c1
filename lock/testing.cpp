/*
 * Reads the state kept in Awaited; every value but Nothing counts as waiting.
 */
#include "lock/testing.h"

#include "lock/awaited.h"

bool LockThreadAwaitsTheWindow() { return lockthread::Awaited.load() != lockthread::Awaiting::Nothing; }
