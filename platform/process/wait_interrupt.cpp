#include "platform/process/wait_interrupt.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

thread_local bool Marked = false;
std::atomic<bool> Interrupted{false};
// Made by the first marked thread, never closed: a poll may hold it at any time.
std::atomic<int> Descriptor{-1};

}  // namespace

void MarkWaitsInterruptible()
{
    Marked = true;
    if (Descriptor.load() >= 0) return;
    const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int none = -1;
    if (made >= 0 && !Descriptor.compare_exchange_strong(none, made)) close(made);
}

void InterruptMarkedWaits()
{
    Interrupted = true;
    if (const int fd = Descriptor.load(); fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    }
}

void ResumeMarkedWaits()
{
    Interrupted = false;
    if (const int fd = Descriptor.load(); fd >= 0) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t drained = read(fd, &count, sizeof count);
    }
}

// Acquire: what the stopping thread did before the stop is seen after it.
bool WaitsInterrupted() { return Marked && Interrupted.load(std::memory_order_acquire); }

int InterruptDescriptor() { return Marked ? Descriptor.load() : -1; }
