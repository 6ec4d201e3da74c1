#pragma once

// The port layer's clock in a test's hands: it stands still until the test
// moves it on, so that a retry a second after a loss takes no real second.

#include <atomic>
#include <chrono>

#include "platform/ports/testing.h"

class DrivenPortClock {
public:
    DrivenPortClock()
    {
        Ticks() = std::chrono::steady_clock::now().time_since_epoch().count();
        SetPortClock(Now);
    }
    ~DrivenPortClock() { SetPortClock(nullptr); }
    DrivenPortClock(const DrivenPortClock&) = delete;
    DrivenPortClock& operator=(const DrivenPortClock&) = delete;

    void Advance(std::chrono::steady_clock::duration by) { Ticks() += by.count(); }

private:
    static std::atomic<std::chrono::steady_clock::rep>& Ticks()
    {
        static std::atomic<std::chrono::steady_clock::rep> ticks{0};
        return ticks;
    }
    static std::chrono::steady_clock::time_point Now()
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(Ticks().load()));
    }
};
