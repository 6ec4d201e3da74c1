// The chip's lock: one word in the shared file that names its holder.

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process/wait_interrupt.h"
#include "virtual_codec/chip_file.h"

namespace vcodec {
namespace {

thread_local CallerIds Ids;

// A 32-bit build with a 64-bit time_t hands the kernel a 64-bit timespec.
#if defined(SYS_futex_time64) && !defined(__LP64__)
constexpr long kFutexCall = sizeof(time_t) == 8 ? SYS_futex_time64 : SYS_futex;
#else
constexpr long kFutexCall = SYS_futex;
#endif

// A holder inside an operation lets go within a microsecond; past a few
// tries the waiter sleeps on the word (a futex: the holder wakes it as it
// lets go) and gives up after a second: the holder is stopped (SIGSTOP, a
// debugger), or the word was forged. The access then finds a chip that does
// not answer, and so does every later one while that same holder keeps the
// word, at once: whether the holder is gone is looked at in /proc at most
// every 10 ms, whichever thread looks.
constexpr unsigned kTriesBeforeSleeping = 100;
constexpr std::int64_t kGiveUpAfterNs = 1000000000;
constexpr std::int64_t kLookEveryNs = 10000000;
std::atomic<std::uint64_t> GivenUpOn{0};
std::atomic<std::int64_t> LastLookNs{-kLookEveryNs};

struct ThreadStat {
    char state;
    std::uint64_t startTime;  // clock ticks after boot
};

// Reads /proc/PID/task/TID/stat. False when the thread does not exist.
bool ReadThreadStat(const char* pid, pid_t tid, ThreadStat* stat)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/task/%d/stat", pid, tid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    // The name in parentheses may hold anything; the fields follow its last ')'.
    const char* field = std::strrchr(text, ')');
    if (!field || field[1] != ' ') return false;
    stat->state = field[2];  // field 3
    field += 3;              // the space before field 4; on to the one before field 22, starttime
    for (int number = 4; number < 22 && field; ++number) field = std::strchr(field + 1, ' ');
    if (!field) return false;
    stat->startTime = std::strtoull(field + 1, nullptr, 10);
    return true;
}

std::uint64_t NameOf(pid_t tid, std::uint64_t startTime)
{
    return (startTime & kLockStartMask) << kLockTidBits | static_cast<std::uint64_t>(tid);
}

// Every holder names itself with a thread id and a start time, so a word
// that lacks either (the sleeper bit alone, a start of 0) names no one: it
// was forged or torn, and nobody will ever let it go.
bool IsName(std::uint64_t holder) { return (holder & kLockTidMask) != 0 && holder >> kLockTidBits != 0; }

bool HolderGone(std::uint64_t holder)
{
    const auto tid = static_cast<pid_t>(holder & kLockTidMask);
    char pid[16];
    std::snprintf(pid, sizeof pid, "%d", tid);  // any thread's folder lists its siblings
    ThreadStat stat;
    if (!ReadThreadStat(pid, tid, &stat)) return true;
    return stat.state == 'Z' || stat.state == 'X' || NameOf(tid, stat.startTime) != holder;
}

// One line, written at once: this may run on the lock thread's small stack.
void Say(const char* what, int number)
{
    char line[256];
    const int length = std::snprintf(line, sizeof line, what, program_invocation_short_name, number);
    if (length > 0) (void)!write(STDERR_FILENO, line, std::min<std::size_t>(std::size_t(length), sizeof line - 1));
}

void SayGivenUp(std::uint64_t holder)
{
    Say("%s: virtual codec: thread %d has held the chip's lock for over a second (stopped?); the chip does not "
        "answer while it holds it\n",
        static_cast<int>(holder & kLockTidMask));
}

// Without its own start time a thread cannot name itself in the word: once
// per process.
bool CanName(const CallerIds& caller)
{
    if (IsName(caller.lockName)) return true;
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        Say("%s: virtual codec: cannot read /proc/self/task/%d/stat, by which the chip's lock names its holder; "
            "the chip does not answer\n",
            static_cast<int>(caller.tid));
    return false;
}

void Wake(std::uint64_t* word)
{
    syscall(kFutexCall, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

std::int64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Whether it is time to look at the holder in /proc again.
bool TimeToLook(std::int64_t now)
{
    std::int64_t last = LastLookNs.load(std::memory_order_relaxed);
    return now - last >= kLookEveryNs && LastLookNs.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

static_assert(std::endian::native == std::endian::little, "the futex is the lock word's low half");

// Sleeps while the word's low half is `seen`'s, for at most `ns`. Shared,
// not private: the sleepers and the holder are in different processes.
void SleepOn(std::uint64_t* word, std::uint64_t seen, std::int64_t ns)
{
    timespec pause = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    syscall(kFutexCall, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, static_cast<std::uint32_t>(seen), &pause,
            nullptr, 0);
}

bool WaitForLock(std::uint64_t* place, std::uint64_t me)
{
    std::atomic_ref word(*place);
    const std::int64_t start = NowNs();
    for (;;) {
        // Looked at before the word: a holder that let go before the stop
        // came is then seen gone, so a stop cuts short only a wait on a
        // holder that still holds (the access then finds no answer).
        const bool interrupted = WaitsInterrupted();
        std::uint64_t seen = word.load(std::memory_order_relaxed);
        if (seen == 0) {
            // Others may sleep too: whoever takes the word after a wait wakes them at the end.
            if (word.compare_exchange_strong(seen, me | kLockSleepers, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return true;
            continue;
        }
        const std::uint64_t holder = seen & ~kLockSleepers;
        const std::int64_t now = NowNs();
        if (!IsName(holder) || (TimeToLook(now) && HolderGone(holder))) {
            if (word.compare_exchange_strong(seen, 0, std::memory_order_relaxed) && (seen & kLockSleepers)) Wake(place);
            continue;
        }
        if (holder == GivenUpOn.load(std::memory_order_relaxed) || interrupted) return false;
        if (now - start >= kGiveUpAfterNs) {
            if (GivenUpOn.exchange(holder, std::memory_order_relaxed) != holder) SayGivenUp(holder);
            return false;
        }
        if (!(seen & kLockSleepers) &&
            !word.compare_exchange_strong(seen, seen | kLockSleepers, std::memory_order_relaxed))
            continue;
        SleepOn(place, seen, std::min(kLookEveryNs, kGiveUpAfterNs - (now - start)));
    }
}

}  // namespace

const CallerIds& Caller()
{
    if (Ids.tid == 0) {
        const pid_t tid = gettid();
        ThreadStat self{};
        ReadThreadStat("self", tid, &self);
        Ids = {getpid(), tid, NameOf(tid, self.startTime)};
    }
    return Ids;
}

void ForgetCallerIdsInForkedChild()
{
    [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, [] { Ids = {}; });
}

bool Lock(ChipFile& chip)
{
    std::atomic_ref word(chip.lock);
    if (!CanName(Caller())) return false;
    const std::uint64_t me = Caller().lockName;
    for (unsigned attempt = 0; attempt < kTriesBeforeSleeping; ++attempt) {
        std::uint64_t holder = 0;
        if (word.compare_exchange_weak(holder, me, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    }
    return WaitForLock(&chip.lock, me);
}

// A look and a plain store, not an exchange, which would cost every port
// operation: a sleeper that marks the word just between the two is not
// woken, but its sleep ends within 10 ms anyway.
void Unlock(ChipFile& chip)
{
    std::atomic_ref word(chip.lock);
    const bool sleepers = (word.load(std::memory_order_relaxed) & kLockSleepers) != 0;
    word.store(0, std::memory_order_release);
    if (sleepers) Wake(&chip.lock);
}

}  // namespace vcodec
