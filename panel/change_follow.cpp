#include "panel/change_follow.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "codec/mixer_settings.h"
#include "codec/port_access.h"
#include "codec/registers.h"
#include "panel/main_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reports are read at most this often: each read posts at most one message,
// so a strip is shown anew at most every 20 ms, and a report that is always
// ready (a plugin that floods) costs 50 looks a second.
constexpr auto kLookSpacing = std::chrono::milliseconds(20);
constexpr auto kRetryEvery = std::chrono::seconds(1);
// Until its pair is asked for, whoever accesses first (any thread) asks for
// it and tells no one; so until then the follower looks this often.
constexpr auto kUntilAskedEvery = std::chrono::seconds(1);

// Never destroyed: a follower that was not stopped (a test's) runs to the end.
std::mutex& StateMutex = *new std::mutex;
std::condition_variable& Wake = *new std::condition_variable;  // a stop or a rouse
bool Stopping = false;                                         // under StateMutex
// Under StateMutex: what the follower waits for may have changed.
bool Roused = false;
pthread_t Follower;
bool FollowerRuns = false;  // window thread only

std::atomic<HWND> Window{NULLHANDLE};  // where the messages go
std::atomic<std::uint32_t> Pending{0};
std::atomic<bool> Retrying{false};

using Deadline = std::optional<Clock::time_point>;  // none: no deadline

// Ends the follower's wait, wherever it waits: its own sleep or the port's.
void EndWaits()
{
    Wake.notify_all();
    PortEndChangeWait(PortChangeReader::Window);
}

// Wakes the follower so that it looks anew at what it waits for.
void Rouse()
{
    {
        std::lock_guard hold(StateMutex);
        Roused = true;
    }
    EndWaits();
}

bool Stopped()
{
    std::lock_guard hold(StateMutex);
    return Stopping;
}

// Waits for a stop for at most `span`; true when it came.
bool StopWithin(Clock::duration span)
{
    std::unique_lock hold(StateMutex);
    return Wake.wait_for(hold, span, [] { return Stopping; });
}

// Sleeps until a stop, a rouse or `until`; false on a stop.
bool SleepUntil(Deadline until)
{
    std::unique_lock hold(StateMutex);
    const auto woken = [] { return Stopping || Roused; };
    if (until)
        Wake.wait_until(hold, *until, woken);
    else
        Wake.wait(hold, woken);
    Roused = false;
    return !Stopping;
}

// What the port layer's wait takes: milliseconds, rounded up, or -1.
std::int32_t TimeoutUntil(Deadline until)
{
    if (!until) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    return static_cast<std::int32_t>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT32_MAX));
}

bool PairAskedFor() { return Settings.basePort == 0 || PortAccessBase == Settings.basePort; }

void ReadReports()
{
    std::uint32_t changed = 0;
    if (!CodecReadChanges(PortChangeReader::Window, &changed)) return;
    changed &= kManagedRegisterBits;
    // One message for whatever gathers until the window takes it.
    if (changed != 0 && Pending.fetch_or(changed) == 0) WinPostMsg(Window, FollowMessage, 0, 0);
}

// Sleeps until something happens: a report, a stop, a rouse (retrying
// switched, the pair or its backend changed) or the next retry while
// retrying. Where the backend tells nothing it wakes for nothing else.
void Follow()
{
    bool retrying = false;
    Clock::time_point nextRetry;
    for (;;) {
        const auto now = Clock::now();
        // A loss was just told, and the layer tries again a second after it.
        if (Retrying != retrying) {
            retrying = !retrying;
            nextRetry = now + kRetryEvery;
        } else if (retrying && now >= nextRetry) {
            WinPostMsg(Window, RetryAccessMessage, 0, 0);
            nextRetry = now + kRetryEvery;
        }
        Deadline until;
        if (retrying) until = nextRetry;
        if (!CodecTellsChanges()) {
            if (!PairAskedFor()) until = std::min(until.value_or(Clock::time_point::max()), now + kUntilAskedEvery);
            if (!SleepUntil(until)) return;
            continue;
        }
        const bool told = CodecWaitForChanges(PortChangeReader::Window, TimeoutUntil(until));
        if (Stopped()) return;
        if (!told) continue;
        ReadReports();
        if (StopWithin(kLookSpacing)) return;
    }
}

void* FollowEntry(void*)
{
    pthread_setname_np(pthread_self(), kFollowerThreadName);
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

// The follower is in at most one backend access (a change read, answered
// within about a second), or waits; the stop ends the wait at once.
void StopFollowing()
{
    if (!FollowerRuns) return;
    {
        std::lock_guard hold(StateMutex);
        Stopping = true;
    }
    EndWaits();
    pthread_join(Follower, nullptr);
    FollowerRuns = false;
}

std::uint32_t TakeFollowedChanges() { return Pending.exchange(0); }

void FollowFromHere()
{
    std::uint32_t before = 0;
    CodecReadChanges(PortChangeReader::Window, &before);
    Pending = 0;
    Rouse();  // the pair, or the backend that serves it, may be new
}

void RetryAccessEverySecond(bool on)
{
    if (Retrying.exchange(on) != on) Rouse();
}
