// The chip's lock: one word in the shared file that names its holder.

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "virtual_codec/chip_file.h"

namespace vcodec {
namespace {

thread_local CallerIds Ids;

// A holder that died inside an operation (killed, or the machine went down
// with the file on disk) leaves its name behind; a waiter that finds that
// thread gone takes the lock over, so a dead process never wedges the chip.
constexpr unsigned kSpinsBeforeLooking = 1000;
constexpr timespec kWaitBetweenLooks = {0, 20000};

std::uint64_t HolderName()
{
    const CallerIds& caller = Caller();
    return std::uint64_t{static_cast<std::uint32_t>(caller.pid)} << 32 | static_cast<std::uint32_t>(caller.tid);
}

bool HolderGone(std::uint64_t holder)
{
    const auto pid = static_cast<pid_t>(holder >> 32);
    const auto tid = static_cast<pid_t>(holder & 0xFFFFFFFF);
    return syscall(SYS_tgkill, pid, tid, 0) != 0 && errno == ESRCH;
}

}  // namespace

const CallerIds& Caller()
{
    if (Ids.tid == 0) Ids = {getpid(), gettid()};
    return Ids;
}

void ForgetCallerIdsInForkedChild()
{
    [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, [] { Ids = {}; });
}

void Lock(ChipFile& chip)
{
    std::atomic_ref word(chip.lock);
    const std::uint64_t me = HolderName();
    for (unsigned attempt = 1;; ++attempt) {
        std::uint64_t holder = 0;
        if (word.compare_exchange_weak(holder, me, std::memory_order_acquire, std::memory_order_relaxed)) return;
        if (holder == 0 || attempt < kSpinsBeforeLooking) continue;
        if (HolderGone(holder))
            word.compare_exchange_strong(holder, 0, std::memory_order_relaxed);
        else
            nanosleep(&kWaitBetweenLooks, nullptr);  // another process is inside an operation
    }
}

void Unlock(ChipFile& chip) { std::atomic_ref(chip.lock).store(0, std::memory_order_release); }

}  // namespace vcodec
