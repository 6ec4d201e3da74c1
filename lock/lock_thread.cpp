#include "lock/lock_thread.h"

#include <pthread.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "codec/port_access.h"
#include "codec/registers.h"
#include "codec/mixer_settings.h"
#include "platform/process/realtime.h"

Shared<unsigned long> LockThreadId;

namespace {

// The groups in the order a rewrite visits them; each writes its registers
// left before right.
constexpr ChannelGroup RewriteOrder[] = {
    ChannelGroup::Dac,       // 6, 7
    ChannelGroup::Aux1,      // 2, 3
    ChannelGroup::Aux2,      // 4, 5
    ChannelGroup::Line,      // 18, 19
    ChannelGroup::Loopback,  // 13
    ChannelGroup::Mono,      // 26
    ChannelGroup::Adc,       // 0, 1
};

std::mutex StateMutex;
std::condition_variable Wake;  // a stop request, or the gate opening
bool GateOpen = false;         // under StateMutex
Shared<bool> StopRequested;    // written under StateMutex; ReapplyLocks reads it between writes
std::thread Worker;            // main thread only

// Sleeps one period, then waits for the start-up gate. False when a stop
// came first.
bool WaitForNextRewrite(std::int32_t rate)
{
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(rate);
    std::unique_lock hold(StateMutex);
    if (Wake.wait_until(hold, due, [] { return bool(StopRequested); })) return false;
    Wake.wait(hold, [] { return StopRequested || GateOpen; });
    return !StopRequested;
}

void LockThread()
{
    RaiseThreadPriority();  // without it, one stderr line
    for (;;) {
        const std::int32_t rate = Settings.lockRate;
        if (rate == 0) break;
        if (!WaitForNextRewrite(rate)) return;
        ReapplyLocks();
    }
    std::lock_guard hold(StateMutex);
    LockThreadId = 0;  // ended by itself: the next start or stop joins it
}

bool SpawnWorker()
{
    try {
        Worker = std::thread(LockThread);
    } catch (const std::system_error&) {  // the only way std::thread reports a failed creation
        return false;
    }
    return true;
}

// std::thread takes no attributes, so the stack comes from the process
// default, changed for this one creation. Sanitized builds keep the default
// stack: their frames are far larger, and ThreadSanitizer refuses a thread
// under a changed default.
bool CreateLockThread()
{
#ifdef TARVIK_SANITIZED
    return SpawnWorker();
#else
    pthread_attr_t saved, small;
    if (pthread_getattr_default_np(&saved) != 0) return false;
    pthread_getattr_default_np(&small);
    pthread_attr_setstacksize(&small, PTHREAD_STACK_MIN);  // the body needs little; Linux allows no less
    pthread_setattr_default_np(&small);
    const bool created = SpawnWorker();
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&small);
    pthread_attr_destroy(&saved);
    return created;
#endif
}

}  // namespace

void ReapplyLocks()
{
    for (const ChannelGroup group : RewriteOrder) {
        if (LockFlag(group) == 0) continue;
        const GroupInfo& info = GroupOf(group);
        for (int side = 0; side < info.registerCount; ++side) {
            if (StopRequested) return;
            const std::uint8_t reg = info.registers[side];
            CodecWrite(reg, RegisterShadow[reg]);
        }
    }
}

void StartLockThread()
{
    if (Settings.lockRate == 0 || LockThreadId != 0) return;
    if (Worker.joinable()) Worker.join();  // it ended by itself
    std::lock_guard hold(StateMutex);  // the thread cannot end itself before its id is stored
    if (CreateLockThread()) LockThreadId = static_cast<unsigned long>(Worker.native_handle());
}

void StopLockThread()
{
    if (!Worker.joinable()) return;
    {
        std::lock_guard hold(StateMutex);
        StopRequested = true;
    }
    Wake.notify_all();
    Worker.join();
    StopRequested = false;
    LockThreadId = 0;
}

void OpenLockStartGate()
{
    {
        std::lock_guard hold(StateMutex);
        GateOpen = true;
    }
    Wake.notify_all();
}
