#pragma once

// The port layer's rule for a lost pair (ports.h, kPortRetryAfter), kept
// once for every backend. Only the port layer and the tests' hooks use it.

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/ports/backend.h"

// After a loss every access answers it at once until the try is due; the
// try reaches the pair anew, then makes its access. On the steady clock, or
// on the one a test drives.
class LossRetry {
public:
    void SetClock(PortClock clock) { clock_ = clock; }
    // Whether an access may be made; where not, *status says why.
    bool Admit(PortBackend& backend, PortStatus* status)
    {
        if (!lost_.load(std::memory_order_acquire)) return true;
        std::lock_guard hold(mutex_);
        if (!lost_) return true;
        if (Now() - lostAt_ < kPortRetryAfter) {
            *status = status_;
            return false;
        }
        *status = backend.Reopen();
        if (status->lost())
            Note(*status);
        else if (status->code != PortCode::Stopped)
            lost_ = false;  // a stopped try is made again at once
        return status->ok();
    }
    void Lose(const PortStatus& status)
    {
        std::lock_guard hold(mutex_);
        Note(status);
    }
    void Forget() { lost_ = false; }

private:
    std::chrono::steady_clock::time_point Now() const
    {
        const PortClock clock = clock_.load(std::memory_order_relaxed);
        return clock ? clock() : std::chrono::steady_clock::now();
    }
    void Note(const PortStatus& status)
    {
        status_ = status;
        lostAt_ = Now();
        lost_.store(true, std::memory_order_release);
    }

    std::atomic<PortClock> clock_{nullptr};
    std::atomic<bool> lost_{false};
    std::mutex mutex_;
    std::chrono::steady_clock::time_point lostAt_;  // under mutex_, as status_
    PortStatus status_;
};

extern LossRetry PortLoss;
