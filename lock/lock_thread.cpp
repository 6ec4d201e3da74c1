#include "lock/lock_thread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>

#include "codec/port_access.h"
#include "codec/registers.h"
#include "codec/mixer_settings.h"
#include "lock/awaited.h"
#include "platform/ports/ports.h"
#include "platform/process/realtime.h"
#include "platform/process/wait_interrupt.h"

Shared<unsigned long> LockThreadId;
std::atomic<lockthread::Awaiting> lockthread::Awaited{lockthread::Awaiting::Nothing};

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
std::condition_variable Wake;  // a stop request, the gate opening, or a group locked
bool GateOpen = false;         // under StateMutex
long WorkerTid = 0;            // under StateMutex: the running thread's kernel id, once it has started
Shared<bool> StopRequested;    // written under StateMutex; ReapplyLocks reads it before each access it makes
using lockthread::Awaited;     // looked at without StateMutex by NoteLockChange
using lockthread::Awaiting;
// A plain pthread: it takes attributes of its own, and it has no destructor,
// so an exit() from anywhere never aborts over a thread still running.
pthread_t Worker;
bool WorkerJoinable = false;  // main thread only: created and not yet joined

// Waits under `hold` until `done`, with Awaited saying what for.
template <typename Done>
void AwaitWindow(std::unique_lock<std::mutex>& hold, Awaiting what, Done done)
{
    Awaited = what;
    // Between the store and the first look at the flags: NoteLockChange
    // stores a flag, then looks at Awaited, so one of the two sees the other.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    Wake.wait(hold, done);
    Awaited = Awaiting::Nothing;
}

bool GateIsOpen()
{
    std::lock_guard hold(StateMutex);
    return GateOpen;
}

// Calls visit(reg) for each register of the locked groups, in the rewrite's
// order, until it returns false; false then.
template <typename Visit>
bool EachLockedRegister(Visit visit)
{
    for (const ChannelGroup group : RewriteOrder) {
        if (LockFlag(group) == 0) continue;
        const GroupInfo& info = GroupOf(group);
        for (int side = 0; side < info.registerCount; ++side)
            if (!visit(info.registers[side])) return false;
    }
    return true;
}

// The locked registers whose bytes another program changed (as the pair's
// backend tells), put back from the copy at once, as one batch. Each is read
// first: the events of this program's own writes, which every subscriber
// gets, find the copy's byte there and cause nothing. False when the
// changes could not be read.
bool RestoreChangedLocks()
{
    std::uint32_t changed = 0;
    if (!CodecReadChanges(PortChangeReader::Lock, &changed)) return false;
    PortRegisterWrite batch[kManagedRegisterCount];
    std::size_t count = 0;
    EachLockedRegister([&](std::uint8_t reg) {
        std::uint8_t byte;
        if (!(changed & RegisterBit(reg)) || !RegisterShadow.KnownByte(reg, &byte)) return !StopRequested;
        bool answered = false;
        if (CodecRead(reg, &answered) != byte && answered) batch[count++] = {reg, byte};
        return !StopRequested;
    });
    if (!StopRequested) CodecWriteBatch(batch, count);
    return true;
}

// Events are answered at most this often, so that a descriptor that stays
// readable (a plugin that floods) costs little, whatever the period.
constexpr auto kAnswerSpacing = std::chrono::milliseconds(20);

// Until `due`, where the pair's backend tells of other programs' changes and
// the start-up gate is open: wakes on each, and puts back what changed in a
// locked register. Changes that cannot be read end it for this period (the
// descriptor may stay readable). False when a stop came first.
bool AnswerChangesUntil(std::chrono::steady_clock::time_point due)
{
    if (!GateIsOpen()) return true;
    auto nextAnswer = std::chrono::steady_clock::now();
    for (;;) {
        const int changes = CodecChangeDescriptor();
        const auto now = std::chrono::steady_clock::now();
        if (changes < 0 || now >= due) return true;
        // Until the next answer is due only a stop wakes it.
        const bool answering = now >= nextAnswer;
        const auto left = (answering ? due : std::min(due, nextAnswer)) - now;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait = {static_cast<time_t>(seconds.count()),
                               static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
        pollfd waits[] = {{InterruptDescriptor(), POLLIN, 0},
                          {answering ? changes : -1, POLLIN, 0},
                          {answering ? PortUnreadChangesDescriptor(PortChangeReader::Lock) : -1, POLLIN, 0}};
        const int ready = ppoll(waits, std::size(waits), &wait, nullptr);
        if (StopRequested) return false;
        if (ready > 0 && (waits[1].revents | waits[2].revents) != 0) {
            nextAnswer = std::chrono::steady_clock::now() + kAnswerSpacing;
            if (!RestoreChangedLocks()) return true;
        }
    }
}

// Sleeps one whole period from now, answering other programs' changes to
// locked registers meanwhile, then waits for the start-up gate. False when
// a stop came first. The sleep starts after the rewrite before it and is
// never shortened, whatever that rewrite or the scheduler took.
bool SleepUntilNextRewrite(std::int32_t rate)
{
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(rate);
    if (!AnswerChangesUntil(due)) return false;
    std::unique_lock hold(StateMutex);
    if (Wake.wait_until(hold, due, [] { return bool(StopRequested); })) return false;
    if (!GateOpen) AwaitWindow(hold, Awaiting::Gate, [] { return StopRequested || GateOpen; });
    return !StopRequested;
}

bool AnyGroupLocked()
{
    for (const auto& flag : LockFlags)
        if (flag != 0) return true;
    return false;
}

// With nothing to rewrite the thread does not wake every period: it waits
// for the window thread to lock a group (or to set the rate to 0). False
// when a stop came first.
bool WaitForALock()
{
    std::unique_lock hold(StateMutex);
    AwaitWindow(hold, Awaiting::ALock, [] { return StopRequested || AnyGroupLocked() || Settings.lockRate == 0; });
    return !StopRequested;
}

// A rewrite that found no answer (a card gone away, a lost service) waits
// for the pair's next try, which the port layer makes about once a second,
// instead of finding no answer every period.
constexpr std::int32_t kRetryPeriodMs = 1000;

void LockThread()
{
    bool answered = true;
    for (;;) {
        const std::int32_t rate = Settings.lockRate;
        if (rate == 0) break;
        if (!AnyGroupLocked()) {
            if (!WaitForALock()) return;
            continue;  // the rate anew, then a whole period before the first rewrite
        }
        if (!SleepUntilNextRewrite(answered ? rate : std::max(rate, kRetryPeriodMs))) return;
        answered = ReapplyLocks();
    }
    std::lock_guard hold(StateMutex);
    LockThreadId = 0;  // ended by itself: the next start or stop joins it
}

void* LockThreadEntry(void*)
{
    MarkWaitsInterruptible();  // a stop never sits out a wait on the port service or the chip's lock
    // The kernel's default 50 µs slack would make most of each wake-up's lateness;
    // real-time threads have none, and this needs no privilege.
    prctl(PR_SET_TIMERSLACK, 1UL);
    {
        std::lock_guard hold(StateMutex);
        WorkerTid = gettid();
    }
    Wake.notify_all();
    LockThread();
    return nullptr;
}

bool CreateLockThread()
{
    WorkerJoinable = pthread_create(&Worker, nullptr, LockThreadEntry, nullptr) == 0;
    return WorkerJoinable;
}

void JoinWorker()
{
    if (!WorkerJoinable) return;
    pthread_join(Worker, nullptr);
    WorkerJoinable = false;
    WorkerTid = 0;
}

}  // namespace

// The locked registers go in one batch, each byte read from the copy as it
// is put in. A byte the chip has not given yet is never written: the
// register is read instead, which tries the pair again (once it answers, the
// window thread reads the byte into the copy); what the batch holds so far
// goes first, so the order stays the rewrite's.
bool ReapplyLocks()
{
    PortRegisterWrite batch[kManagedRegisterCount];
    std::size_t count = 0;
    bool answered = true;
    const std::uint32_t covered = PortCoveredRegisters();  // the others are never reached, nor answered
    const bool whole = EachLockedRegister([&](std::uint8_t reg) {
        if (!(covered & RegisterBit(reg))) return true;
        if (RegisterShadow.KnownByte(reg, &batch[count].value)) {
            batch[count++].index = reg;
            return true;
        }
        answered = CodecWriteBatch(batch, count) && answered;
        count = 0;
        if (StopRequested) return false;
        bool read = false;
        CodecRead(reg, &read);
        answered = read && answered;
        return true;
    });
    if (whole && !StopRequested) answered = CodecWriteBatch(batch, count) && answered;
    return answered;
}

void StartLockThread()
{
    if (Settings.lockRate == 0) return;
    if (LockThreadId != 0) {
        NoteLockChange();  // a new rate
        return;
    }
    JoinWorker();  // it ended by itself
    long tid = 0;
    {
        std::unique_lock hold(StateMutex);  // the thread cannot end itself before its id is stored
        if (!CreateLockThread()) return;
        LockThreadId = static_cast<unsigned long>(Worker);
        Wake.wait(hold, [] { return WorkerTid != 0; });
        tid = WorkerTid;
    }
    // Here, not on the thread: a bus that never answers must not hold the
    // thread, nor a stop that waits for it.
    RaiseThreadPriority(Worker, tid);
}

void StopLockThread()
{
    if (!WorkerJoinable) return;
    {
        std::lock_guard hold(StateMutex);
        StopRequested = true;
    }
    Wake.notify_all();
    InterruptMarkedWaits();
    JoinWorker();
    ResumeMarkedWaits();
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

void NoteLockChange()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);  // see AwaitWindow
    if (Awaited.load(std::memory_order_relaxed) != Awaiting::ALock) return;
    {
        std::lock_guard hold(StateMutex);  // the thread is inside its wait, or has not looked yet
    }
    Wake.notify_all();
}
