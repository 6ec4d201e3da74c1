#include "codec/port_access.h"

#include <pthread.h>

#include <time.h>

#include <chrono>

#include "codec/mixer_settings.h"
#include "codec/registers.h"
#include "platform/ports/ports.h"

Shared<std::uint32_t> PortAccessBase;

namespace {

// Held from the access request to the data access, so that no port
// operation of another thread falls between an index write and its data.
// It inherits priority: the time-critical lock thread waits for at most the
// one access a preempted window thread is in. Nobody waits for it past a
// deadline: an access held up so long (a port service or a driver's plugin
// that does not answer) finds no answer.
class RegisterAccessLock {
public:
    RegisterAccessLock()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    bool lockWithin(std::chrono::milliseconds patience)
    {
        if (pthread_mutex_trylock(&mutex_) == 0) return true;  // free: no clock read for a deadline
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);  // the clock a PI mutex's timed lock takes
        const auto nanoseconds = until.tv_nsec + std::chrono::nanoseconds(patience).count();
        until.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
        until.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
        return pthread_mutex_timedlock(&mutex_, &until) == 0;
    }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};
RegisterAccessLock RegisterAccess;

// Longer than any access takes but one held up by another process: the
// port service answers within a second, and so must whoever waits behind it.
constexpr std::chrono::milliseconds kRegisterLockPatience{1200};

// The register lock for one access, if it could be had in time.
class RegisterHold {
public:
    RegisterHold() : held_(RegisterAccess.lockWithin(kRegisterLockPatience)) {}
    ~RegisterHold()
    {
        if (held_) RegisterAccess.unlock();
    }
    RegisterHold(const RegisterHold&) = delete;
    RegisterHold& operator=(const RegisterHold&) = delete;
    explicit operator bool() const { return held_; }

private:
    bool held_;
};

void RequestAccessOnBaseChange(std::uint32_t base)
{
    if (PortAccessBase == base) return;
    RequestPortAccess(base, base + 1);  // status ignored: a denied pair answers nothing
    PortAccessBase = base;
}

}  // namespace

bool CodecWrite(std::uint8_t index, std::uint8_t value)
{
    const std::uint32_t base = Settings.basePort;
    if (base == 0) return true;
    const RegisterHold hold;
    if (!hold) return false;
    RequestAccessOnBaseChange(base);
    return PortWriteRegister(base, index, value);
}

bool CodecWriteBatch(const PortRegisterWrite* writes, std::size_t count)
{
    const std::uint32_t base = Settings.basePort;
    if (base == 0 || count == 0) return true;
    const RegisterHold hold;
    if (!hold) return false;
    RequestAccessOnBaseChange(base);
    return PortWriteRegisters(base, writes, count);
}

void PointCodecAt(std::uint16_t base) { Settings.basePort = base; }

std::uint8_t CodecRead(std::uint8_t index, bool* answered)
{
    const std::uint32_t base = Settings.basePort;
    std::uint8_t value = 0;
    bool reached = true;
    if (base != 0) {
        const RegisterHold hold;
        reached = false;
        if (hold) {
            RequestAccessOnBaseChange(base);
            // Bits the backend cannot read are the copy's.
            const std::uint8_t keep = RegisterCopy::IsManaged(index) ? std::uint8_t(RegisterShadow[index]) : 0;
            reached = PortReadRegister(base, index, &value, keep);
        }
    }
    if (answered) *answered = reached;
    return value;
}

std::uint32_t CodecCoveredRegisters()
{
    const std::uint32_t base = Settings.basePort;
    if (base == 0) return ~std::uint32_t{0};
    const RegisterHold hold;
    if (hold) RequestAccessOnBaseChange(base);
    return PortCoveredRegisters();
}

std::string CodecUncoveredReason()
{
    const RegisterHold hold;
    return hold ? PortUncoveredReason() : std::string();
}

int CodecChangeDescriptor()
{
    const std::uint32_t base = Settings.basePort;
    if (base == 0) return -1;
    const RegisterHold hold;
    return hold && PortAccessBase == base ? PortChangeDescriptor() : -1;  // none of a pair not yet asked for
}

bool CodecTellsChanges() { return Settings.basePort != 0 && PortAccessBase == Settings.basePort && PortTellsChanges(); }

bool CodecWaitForChanges(PortChangeReader reader, std::int32_t timeoutMs)
{
    return CodecTellsChanges() && PortWaitForChanges(reader, timeoutMs);
}

bool CodecReadChanges(PortChangeReader reader, std::uint32_t* changed)
{
    const std::uint32_t base = Settings.basePort;
    *changed = 0;
    if (base == 0) return true;
    const RegisterHold hold;
    return hold && PortAccessBase == base && PortReadChanges(base, reader, changed);
}
