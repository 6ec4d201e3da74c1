#pragma once

#include "codec/shared.h"

// The lock thread rewrites the registers of every locked group from
// RegisterShadow every lockRate milliseconds.
void StartLockThread();
void StopLockThread();
// One rewrite; whether every access of it was answered.
bool ReapplyLocks();

// Opened by the start-up sequence once RegisterShadow holds real values; the
// thread's first rewrite waits for it.
void OpenLockStartGate();

// Called by the window thread after it changes a lock flag. While no group
// is locked the thread sleeps until told, and rewrites one whole period
// later; otherwise this costs a fence and a load, no system call.
void NoteLockChange();

// Id of the running lock thread; 0 when none runs.
extern Shared<unsigned long> LockThreadId;
