#pragma once

#include <pthread.h>

// Real-time priority without root for a thread of this process (`tid` its
// kernel id): SCHED_FIFO where the process may (CAP_SYS_NICE, or an
// RLIMIT_RTPRIO above 0), else through RealtimeKit on the system bus, which
// gets about half a second to answer (libsystemd.so.0 is loaded then, the
// first time it is needed). Where neither works, one line on stderr says that
// the thread's period may slip under load. Returns whether the thread now
// runs at real-time priority. Another thread may ask for it, so the thread
// itself never waits on the bus.
bool RaiseThreadPriority(pthread_t thread, long tid);
