#pragma once

// Waits on another process that stopping a thread must not sit out: the
// lock thread's, for the port service's reply or the virtual codec's lock
// word. A thread marks itself; from InterruptMarkedWaits until
// ResumeMarkedWaits its waits end at once, and the access they were in finds
// no answer. No other thread's wait is ever cut short.
void MarkWaitsInterruptible();
void InterruptMarkedWaits();
void ResumeMarkedWaits();

// On the calling thread: whether its waits are to end now.
bool WaitsInterrupted();
// For a marked thread's poll: readable while its waits are to end; -1 on
// any other thread.
int InterruptDescriptor();
