#include "codec/port_access.h"

#include <pthread.h>

#include <cerrno>
#include <mutex>

#include "codec/mixer_settings.h"
#include "codec/registers.h"
#include "platform/ports/ports.h"

Shared<std::uint32_t> PortAccessBase;

namespace {

// Held from the access request to the data access, so that no port
// operation of another thread falls between an index write and its data.
// It inherits priority: the time-critical lock thread waits for at most the
// one access a preempted window thread is in.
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
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};
RegisterAccessLock RegisterAccess;

void RequestAccessOnBaseChange(std::uint32_t base)
{
    if (PortAccessBase == base) return;
    // Status ignored: a denied pair answers nothing. One left to a thread
    // that reports is asked for again by the next access.
    if (RequestPortAccess(base, base + 1) == EAGAIN) return;
    PortAccessBase = base;
}

}  // namespace

bool CodecWrite(std::uint8_t index, std::uint8_t value)
{
    const std::uint32_t base = Settings.basePort;
    if (base == 0) return true;
    std::lock_guard hold(RegisterAccess);
    RequestAccessOnBaseChange(base);
    return PortWriteRegister(base, index, value);
}

bool CodecWriteBatch(const PortRegisterWrite* writes, std::size_t count)
{
    const std::uint32_t base = Settings.basePort;
    if (base == 0 || count == 0) return true;
    std::lock_guard hold(RegisterAccess);
    RequestAccessOnBaseChange(base);
    return PortWriteRegisters(base, writes, count);
}

std::uint8_t CodecRead(std::uint8_t index, bool* answered)
{
    const std::uint32_t base = Settings.basePort;
    std::uint8_t value = 0;
    bool reached = true;
    if (base != 0) {
        std::lock_guard hold(RegisterAccess);
        RequestAccessOnBaseChange(base);
        // Bits the backend cannot read are the copy's.
        const std::uint8_t keep = RegisterCopy::IsManaged(index) ? std::uint8_t(RegisterShadow[index]) : 0;
        reached = PortReadRegister(base, index, &value, keep);
    }
    if (answered) *answered = reached;
    return value;
}

std::uint32_t CodecCoveredRegisters()
{
    const std::uint32_t base = Settings.basePort;
    if (base == 0) return ~std::uint32_t{0};
    std::lock_guard hold(RegisterAccess);
    RequestAccessOnBaseChange(base);
    return PortCoveredRegisters();
}

std::string CodecUncoveredReason()
{
    std::lock_guard hold(RegisterAccess);
    return PortUncoveredReason();
}

int CodecChangeDescriptor()
{
    const std::uint32_t base = Settings.basePort;
    if (base == 0) return -1;
    std::lock_guard hold(RegisterAccess);
    return PortAccessBase == base ? PortChangeDescriptor() : -1;  // none of a pair not yet asked for
}

bool CodecReadChanges(std::uint32_t* changed)
{
    const std::uint32_t base = Settings.basePort;
    *changed = 0;
    if (base == 0) return true;
    std::lock_guard hold(RegisterAccess);
    return PortAccessBase == base && PortReadChanges(base, changed);
}
