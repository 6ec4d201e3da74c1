// The anchor block (the terminal) and the message queue's wake-up: a pipe
// the input loop polls beside the terminal and the signal pipe.

#include <fcntl.h>
#include <unistd.h>

#include "platform/process/display_bell.h"
#include "platform/window/curses/internal.h"

namespace pm {
namespace {

constexpr HAB kAnchorBlock = 1;
constexpr HMQ kMessageQueue = 1;

int WakePipe[2] = {-1, -1};  // guarded by QueueLock()

}  // namespace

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

}  // namespace pm

using namespace pm;

HAB WinInitialize(ULONG)
{
    if (ScreenReady()) return kAnchorBlock;
    if (!OpenScreen()) return NULLHANDLE;
    OpenWakePipe();
    SetDisplayBell(Beep);
    return kAnchorBlock;
}

BOOL WinTerminate(HAB)
{
    if (!ScreenReady()) return FALSE;
    DestroyAllWindows();
    SetDisplayBell(nullptr);
    CloseScreen();
    CloseWakePipe();
    return TRUE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG)
{
    if (hab != kAnchorBlock || !ScreenReady()) return NULLHANDLE;
    CloseOnTerminationSignals();
    return kMessageQueue;
}

BOOL WinDestroyMsgQueue(HMQ hmq)
{
    if (hmq != kMessageQueue) return FALSE;
    StopClosingOnSignals();
    ClearQueue();
    return TRUE;
}
