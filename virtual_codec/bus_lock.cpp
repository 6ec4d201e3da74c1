// The chip's lock: one word in the shared file that names its holder.

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "virtual_codec/chip_file.h"

namespace vcodec {
namespace {

thread_local CallerIds Ids;

// A holder inside an operation lets go within a microsecond; past a few
// tries the waiter sleeps, longer each time, and gives up after a second
// of sleeps: the holder is stopped (SIGSTOP, a debugger), or the word was
// forged. The access then finds a chip that does not answer, and so does
// every later one while that same holder keeps the word.
constexpr unsigned kTriesBeforeSleeping = 100;
constexpr long kFirstSleepNs = 1000;
constexpr long kLongestSleepNs = 1000000;
constexpr long kGiveUpAfterNs = 1000000000;
constexpr long kLookEveryNs = 10000000;  // whether the holder is gone: at the first sleep, then every 10 ms of sleeps
std::atomic<std::uint64_t> GivenUpOn{0};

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

// Without /proc a thread's start is unknown (0 in its name), and no holder
// is ever taken for gone.
bool HolderGone(std::uint64_t holder)
{
    if (holder >> kLockTidBits == 0 || Caller().lockName >> kLockTidBits == 0) return false;
    const auto tid = static_cast<pid_t>(holder & kLockTidMask);
    char pid[16];
    std::snprintf(pid, sizeof pid, "%d", tid);  // any thread's folder lists its siblings
    ThreadStat stat;
    if (!ReadThreadStat(pid, tid, &stat)) return true;
    return stat.state == 'Z' || stat.state == 'X' || NameOf(tid, stat.startTime) != holder;
}

// One line, written at once: this may run on the lock thread's small stack.
void SayGivenUp(std::uint64_t holder)
{
    char line[256];
    const int length = std::snprintf(line, sizeof line,
                                     "%s: virtual codec: thread %d has held the chip's lock for over a second "
                                     "(stopped?); the chip does not answer while it holds it\n",
                                     program_invocation_short_name, static_cast<int>(holder & kLockTidMask));
    if (length > 0) (void)!write(STDERR_FILENO, line, std::min<std::size_t>(std::size_t(length), sizeof line - 1));
}

bool WaitForLock(std::atomic_ref<std::uint64_t> word, std::uint64_t me)
{
    long sleepNs = kFirstSleepNs;
    long sleptNs = 0;
    long nextLookNs = 0;  // reading /proc costs far more than a try: the holder is looked at now and then
    for (;;) {
        std::uint64_t holder = 0;
        if (word.compare_exchange_strong(holder, me, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
        if (holder == 0) continue;
        if (sleptNs >= nextLookNs) {
            nextLookNs = sleptNs + kLookEveryNs;
            if (HolderGone(holder)) {
                word.compare_exchange_strong(holder, 0, std::memory_order_relaxed);
                continue;
            }
        }
        if (holder == GivenUpOn.load(std::memory_order_relaxed)) return false;
        if (sleptNs >= kGiveUpAfterNs) {
            if (GivenUpOn.exchange(holder, std::memory_order_relaxed) != holder) SayGivenUp(holder);
            return false;
        }
        const timespec pause = {0, sleepNs};
        nanosleep(&pause, nullptr);
        sleptNs += sleepNs;
        sleepNs = std::min(sleepNs * 2, kLongestSleepNs);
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
    const std::uint64_t me = Caller().lockName;
    for (unsigned attempt = 0; attempt < kTriesBeforeSleeping; ++attempt) {
        std::uint64_t holder = 0;
        if (word.compare_exchange_weak(holder, me, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return WaitForLock(word, me);
}

void Unlock(ChipFile& chip) { std::atomic_ref(chip.lock).store(0, std::memory_order_release); }

}  // namespace vcodec
