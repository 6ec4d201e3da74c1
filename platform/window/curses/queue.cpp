// The anchor block (the terminal) and the message queue: posted messages
// and termination signals wake the input loop through pipes it polls.

#include <csignal>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "platform/process/display_bell.h"
#include "platform/window/curses/curses.h"
#include "platform/window/curses/internal.h"

namespace pm {
namespace {

constexpr HAB kAnchorBlock = 1;
constexpr HMQ kMessageQueue = 1;

// The queue is the only state other threads touch.
std::mutex QueueMutex;
std::deque<QMSG> Queue;
int WakePipe[2] = {-1, -1};  // guarded by QueueMutex

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C) ask the windows to close, as
// the close key does, so that nothing the user set is lost. A second one
// ends the process at once.
int SignalPipe[2] = {-1, -1};
constexpr int TerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

void NoteSignal(int number)
{
    std::signal(number, SIG_DFL);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(SignalPipe[1], &byte, 1);
}

void Drain(int fd)
{
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

void ClosePipe(int (&fds)[2])
{
    for (int& fd : fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

void OpenWakePipe()
{
    const std::lock_guard lock(QueueMutex);
    if (WakePipe[0] < 0 && pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) WakePipe[0] = WakePipe[1] = -1;
}

void CloseWakePipe()
{
    const std::lock_guard lock(QueueMutex);
    ClosePipe(WakePipe);
}

int WakeFd()
{
    const std::lock_guard lock(QueueMutex);
    return WakePipe[0];
}

void DrainWakePipe()
{
    if (const int fd = WakeFd(); fd >= 0) Drain(fd);
}

void CloseOnTerminationSignals()
{
    if (SignalPipe[0] >= 0 || pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    for (int number : TerminationSignals) std::signal(number, NoteSignal);
}

void StopClosingOnSignals()
{
    if (SignalPipe[0] < 0) return;
    for (int number : TerminationSignals) std::signal(number, SIG_DFL);
    ClosePipe(SignalPipe);
}

int SignalFd() { return SignalPipe[0]; }

void DrainSignals()
{
    Drain(SignalPipe[0]);
    PostToDesktopFrames(WM_CLOSE);
}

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
    const std::lock_guard lock(QueueMutex);
    Queue.clear();
    return TRUE;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    const std::lock_guard lock(QueueMutex);
    Queue.push_back({hwnd, msg, mp1, mp2});
    if (WakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(WakePipe[1], &byte, 1);
    }
    return TRUE;
}

BOOL WinGetMsg(HAB, QMSG* qmsg, HWND, ULONG, ULONG)
{
    while (!TakeMessage(qmsg)) WaitForEvents();
    return qmsg->msg == WM_QUIT ? FALSE : TRUE;
}

MRESULT WinDispatchMsg(HAB, const QMSG* qmsg) { return Dispatch(*qmsg); }

bool PmTakePostedMsg(QMSG* qmsg) { return TakeMessage(qmsg); }
