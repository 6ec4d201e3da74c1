#pragma once

#include <atomic>

// A value that the window thread writes and the lock thread reads. It is
// always read and written whole; relaxed ordering is enough because no other
// data hangs on it.
template <typename T>
class Shared {
public:
    constexpr Shared(T value = T{}) noexcept : value_(value) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    operator T() const noexcept { return value_.load(std::memory_order_relaxed); }
    Shared& operator=(T value) noexcept
    {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<T> value_;
};
