// The message queue, the only state other threads touch, and the pipe that
// turns termination signals into a close request.

#include <csignal>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "platform/window/core/core.h"
#include "platform/window/test_access.h"

namespace pm {
namespace {

std::mutex QueueMutex;
std::deque<QMSG> Queue;

int SignalPipe[2] = {-1, -1};
constexpr int TerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

void NoteSignal(int number)
{
    std::signal(number, SIG_DFL);
    const char byte = 1;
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
    if (SignalPipe[0] >= 0 || pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    for (int number : TerminationSignals) std::signal(number, NoteSignal);
}

void StopClosingOnSignals()
{
    if (SignalPipe[0] < 0) return;
    for (int number : TerminationSignals) std::signal(number, SIG_DFL);
    for (int& fd : SignalPipe) {
        close(fd);
        fd = -1;
    }
}

int SignalFd() { return SignalPipe[0]; }

void DrainSignals()
{
    char bytes[16];
    while (read(SignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    PostToDesktopFrames(WM_CLOSE);
}

}  // namespace pm

using namespace pm;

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
