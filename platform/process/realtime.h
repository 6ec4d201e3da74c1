#pragma once

// Real-time priority for the calling thread without root: SCHED_FIFO where
// the process may (CAP_SYS_NICE, or an RLIMIT_RTPRIO above 0), else through
// RealtimeKit on the system bus. Where neither works, one line on stderr
// says that the thread's period may slip under load. Returns whether the
// thread now runs at real-time priority.
bool RaiseThreadPriority();

// RealtimeKit alone, for tests: asks org.freedesktop.RealtimeKit1 on the
// system bus ($DBUS_SYSTEM_BUS_ADDRESS, unix:path= only, else
// /run/dbus/system_bus_socket) to make the thread `tid` real-time. Returns 0
// or an errno value; *why says what failed.
int AskRealtimeKit(long tid, unsigned priority, const char** why);
