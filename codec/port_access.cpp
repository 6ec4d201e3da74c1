#include "codec/port_access.h"

#include <pthread.h>

#include <mutex>

#include "platform/ports/ports.h"
#include "codec/mixer_settings.h"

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
    RequestPortAccess(base, base + 1);  // status ignored: a denied pair answers nothing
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
        reached = PortReadRegister(base, index, &value);
    }
    if (answered) *answered = reached;
    return value;
}
