#pragma once

// The service's log: lines on stderr (the journal under systemd), control
// bytes escaped. Once LogStart has run, a thread of their own writes them,
// so that a log nobody reads (a paused terminal, a pipe into a stopped
// reader) never holds up a client: lines wait in a bounded queue, past it
// they are dropped and counted, and the count is logged once writing goes on.

#include <chrono>

// At most this many lines about clients a second; the rest are counted.
constexpr int kClientLinesPerSecond = 20;

// Starts the writer thread, with no privilege of its own: call it after the
// process has settled into its user (capabilities are per thread).
void LogStart();
// Waits at most `deadline` for the queued lines to be written.
void LogStop(std::chrono::milliseconds deadline);

__attribute__((format(printf, 1, 2))) void Log(const char* format, ...);
// A line that a client caused (a refusal, a refused connection). These share
// a rate of kClientLinesPerSecond; the count of the others is logged when
// their second is over.
__attribute__((format(printf, 1, 2))) void LogAboutClient(const char* format, ...);
