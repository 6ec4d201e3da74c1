// The display (the terminal) and the queue's wake-up: a pipe the input loop
// polls beside the terminal and the signal pipe.

#include <fcntl.h>
#include <unistd.h>

#include "platform/window/curses/internal.h"

namespace pm {
namespace {

int WakePipe[2] = {-1, -1};  // guarded by QueueLock()

void OpenWakePipe()
{
    const std::lock_guard lock(QueueLock());
    if (WakePipe[0] < 0 && pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) WakePipe[0] = WakePipe[1] = -1;
}

void CloseWakePipe()
{
    const std::lock_guard lock(QueueLock());
    for (int& fd : WakePipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

int WakeFd()
{
    const std::lock_guard lock(QueueLock());
    return WakePipe[0];
}

void DrainWakePipe()
{
    char bytes[64];
    if (const int fd = WakeFd(); fd >= 0)
        while (read(fd, bytes, sizeof bytes) > 0) {
        }
}

void WakeWindowThread()
{
    if (WakePipe[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(WakePipe[1], &byte, 1);
}

bool OpenDisplay()
{
    if (!OpenScreen()) return false;
    OpenWakePipe();
    return true;
}

void CloseDisplay()
{
    CloseScreen();
    CloseWakePipe();
}

// The input loop polls SignalFd() itself.
void WatchTerminationSignals(bool) {}

}  // namespace pm
