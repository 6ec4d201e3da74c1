#include "panel/change_follow.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "codec/port_access.h"
#include "codec/registers.h"
#include "panel/main_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reports are read at most this often: each read posts at most one message,
// so a strip is shown anew at most every 20 ms, and a report that is always
// ready (a plugin that floods) costs 50 looks a second.
constexpr auto kLookSpacing = std::chrono::milliseconds(20);
// A wait for a report is cut into slices this long, so that a stop is seen
// soon whatever the backend's wait does.
constexpr std::int32_t kWaitSliceMs = 250;
constexpr auto kRetryEvery = std::chrono::seconds(1);

// Never destroyed: a follower that was not stopped (a test's) runs to the end.
std::mutex& StateMutex = *new std::mutex;
std::condition_variable& Wake = *new std::condition_variable;  // a stop
bool Stopping = false;         // under StateMutex
pthread_t Follower;
bool FollowerRuns = false;  // window thread only

std::atomic<HWND> Window{NULLHANDLE};  // where the messages go
std::atomic<std::uint32_t> Pending{0};
std::atomic<bool> Retrying{false};

// Waits for a stop for at most `span`; true when it came.
bool StopWithin(Clock::duration span)
{
    std::unique_lock hold(StateMutex);
    return Wake.wait_for(hold, span, [] { return Stopping; });
}

void ReadReports()
{
    std::uint32_t changed = 0;
    if (!CodecReadChanges(PortChangeReader::Window, &changed)) return;
    changed &= kManagedRegisterBits;
    // One message for whatever gathers until the window takes it.
    if (changed != 0 && Pending.fetch_or(changed) == 0) WinPostMsg(Window, FollowMessage, 0, 0);
}

void Follow()
{
    auto nextRetry = Clock::now() + kRetryEvery;
    for (;;) {
        if (Retrying && Clock::now() >= nextRetry) {
            WinPostMsg(Window, RetryAccessMessage, 0, 0);
            nextRetry = Clock::now() + kRetryEvery;
        }
        if (!CodecTellsChanges()) {
            // Nothing is told here (the direct ports, no pair yet): a look a second.
            if (StopWithin(kRetryEvery)) return;
            continue;
        }
        const bool told = CodecWaitForChanges(PortChangeReader::Window, kWaitSliceMs);
        if (told) ReadReports();
        if (StopWithin(told ? kLookSpacing : Clock::duration::zero())) return;
    }
}

void* FollowEntry(void*)
{
    Follow();
    return nullptr;
}

}  // namespace

void StartFollowing(HWND window)
{
    Window = window;
    if (FollowerRuns) return;
    {
        std::lock_guard hold(StateMutex);
        Stopping = false;
    }
    FollowerRuns = pthread_create(&Follower, nullptr, FollowEntry, nullptr) == 0;
}

void StopFollowing()
{
    if (!FollowerRuns) return;
    {
        std::lock_guard hold(StateMutex);
        Stopping = true;
    }
    Wake.notify_all();
    pthread_join(Follower, nullptr);
    FollowerRuns = false;
}

std::uint32_t TakeFollowedChanges() { return Pending.exchange(0); }

void FollowFromHere()
{
    std::uint32_t before = 0;
    CodecReadChanges(PortChangeReader::Window, &before);
    Pending = 0;
}

void RetryAccessEverySecond(bool on) { Retrying = on; }
