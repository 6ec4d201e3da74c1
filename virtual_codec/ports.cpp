#include "virtual_codec/ports.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "virtual_codec/chip.h"

namespace {

// The registers as this process last looked at them, and the chip's change
// count then: a change is a byte that differs. Read under the port layer's
// serialisation of change reads; the count is also looked at by the wait.
std::uint8_t Seen[kVirtualRegisterCount];
bool SeenOnce = false;
std::atomic<std::uint32_t> SeenCount{0};

std::uint32_t ReadChanges(std::uint32_t* changed, PortReason& reason)
{
    *changed = 0;
    const std::uint32_t count = VirtualCodecChangeCount();
    if (SeenOnce && count == SeenCount.load(std::memory_order_relaxed)) return 0;
    std::uint8_t now[kVirtualRegisterCount];
    if (!VirtualCodecRegisters(now)) {
        std::strncpy(reason, "the virtual codec does not answer", sizeof reason - 1);
        reason[sizeof reason - 1] = '\0';
        return ETIMEDOUT;
    }
    for (int reg = 0; reg < kVirtualRegisterCount && SeenOnce; ++reg)
        if (now[reg] != Seen[reg]) *changed |= std::uint32_t{1} << reg;
    std::memcpy(Seen, now, sizeof Seen);
    SeenOnce = true;
    SeenCount.store(count, std::memory_order_relaxed);
    return 0;
}

bool WaitChanges(std::int32_t timeoutMs)
{
    return VirtualCodecWaitForChange(SeenCount.load(std::memory_order_relaxed), timeoutMs);
}

}  // namespace

const PortBackend VirtualPorts = {
    .name = "virtual",
    .open = OpenVirtualCodecFromEnvironment,
    .write = VirtualCodecPortWrite,
    .read = VirtualCodecPortRead,
    .answered = VirtualCodecAnswered,
    .readChanges = ReadChanges,
    .waitChanges = WaitChanges,
};
