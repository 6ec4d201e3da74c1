#pragma once

// What the lock thread waits for on the window thread, if anything: set
// under the thread's state mutex, looked at without it. Only lock/*.cpp
// include this.

#include <atomic>

namespace lockthread {

enum class Awaiting : int { Nothing, Gate, ALock };
extern std::atomic<Awaiting> Awaited;

}  // namespace lockthread
