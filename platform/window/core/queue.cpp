// The anchor block and the message queue: the queue is the only state other
// threads touch; a pipe turns termination signals into a close request.

#include <csignal>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "platform/process/display_bell.h"
#include "platform/window/core/internal.h"
#include "platform/window/test_access.h"

namespace pm {
namespace {

constexpr HAB kAnchorBlock = 1;
constexpr HMQ kMessageQueue = 1;

// Guards Queue, which threads other than the window thread also push to.
std::mutex QueueMutex;
std::deque<QMSG> Queue;

int SignalPipe[2] = {-1, -1};
constexpr int TerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Runs as a signal handler, so it keeps to signal and write, both async-signal-safe, and leaves
// posting to DrainSignals.
void NoteSignal(int number)
{
    // Back to the default action first: a second signal of the same number ends the process even
    // if the loop no longer answers.
    std::signal(number, SIG_DFL);
    const char byte = 1;
    // A full pipe may drop the byte without harm, as those already in it wake the loop.
    [[maybe_unused]] const ssize_t written = write(SignalPipe[1], &byte, 1);
}

}  // namespace

bool TakeMessage(QMSG* qmsg)
{
    const std::lock_guard lock(QueueMutex);
    if (Queue.empty()) return false;
    *qmsg = Queue.front();
    Queue.pop_front();
    return true;
}

void PutBackMessage(const QMSG& qmsg)
{
    const std::lock_guard lock(QueueMutex);
    Queue.push_front(qmsg);
}

std::mutex& QueueLock() { return QueueMutex; }

void ClearQueue()
{
    const std::lock_guard lock(QueueMutex);
    Queue.clear();
}

void CloseOnTerminationSignals()
{
    // A pipe already open is kept. If none can be made, the signals keep their default action.
    if (SignalPipe[0] >= 0 || pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    for (int number : TerminationSignals) std::signal(number, NoteSignal);
}

void StopClosingOnSignals()
{
    if (SignalPipe[0] < 0) return;
    // The handlers go before the descriptors close; otherwise a late signal would write to a
    // closed or reused one.
    for (int number : TerminationSignals) std::signal(number, SIG_DFL);
    for (int& fd : SignalPipe) {
        close(fd);
        fd = -1;
    }
}

int SignalFd() { return SignalPipe[0]; }

// Empties the pipe, so several signals waiting together post one WM_CLOSE to each desktop frame.
// The read ends only because the pipe is non-blocking.
void DrainSignals()
{
    char bytes[16];
    while (read(SignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    PostToDesktopFrames(WM_CLOSE);
}

}  // namespace pm

using namespace pm;

HAB WinInitialize(ULONG)
{
    if (DisplayReady()) return kAnchorBlock;
    if (!OpenDisplay()) return NULLHANDLE;
    SetDisplayBell(RingDisplayBell);
    return kAnchorBlock;
}

BOOL WinTerminate(HAB)
{
    if (!DisplayReady()) return FALSE;
    // Windows go while the display is still open, since destroying a frame calls into the toolkit.
    DestroyAllWindows();
    SetDisplayBell(nullptr);
    CloseDisplay();
    return TRUE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG)
{
    if (hab != kAnchorBlock || !DisplayReady()) return NULLHANDLE;
    CloseOnTerminationSignals();
    WatchTerminationSignals(true);
    return kMessageQueue;
}

BOOL WinDestroyMsgQueue(HMQ hmq)
{
    if (hmq != kMessageQueue) return FALSE;
    // Watching stops before the pipe closes, the reverse of WinCreateMsgQueue.
    WatchTerminationSignals(false);
    StopClosingOnSignals();
    ClearQueue();
    return TRUE;
}

// The handle is not checked: Dispatch ignores a message whose window has gone by then.
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    const std::lock_guard lock(QueueMutex);
    Queue.push_back({hwnd, msg, mp1, mp2});
    WakeWindowThread();
    return TRUE;
}

BOOL WinGetMsg(HAB, QMSG* qmsg, HWND, ULONG, ULONG)
{
    while (!TakeMessage(qmsg)) WaitForEvents();
    return qmsg->msg == WM_QUIT ? FALSE : TRUE;
}

MRESULT WinDispatchMsg(HAB, const QMSG* qmsg) { return Dispatch(*qmsg); }

bool PmTakePostedMsg(QMSG* qmsg) { return TakeMessage(qmsg); }
