/*
 * Opens the virtual chip as a port backend and turns its shared change count into a mask of
 * registers that differ from this process's last look.
 */
#include "virtual_codec/ports.h"

#include <cstring>
#include <string>

PortStatus VirtualPortBackend::Select()
{
    std::string failure;
    if (OpenVirtualCodecFromEnvironment(&failure)) return {};
    return PortFailure(PortCode::Denied, "%s", failure.c_str());
}

PortStatus VirtualPortBackend::ReadChanges(std::uint32_t* changed)
{
    *changed = 0;
    // Taken before the registers are copied: a change landing in between leaves the stored count
    // behind, so the next call looks again.
    const std::uint32_t count = VirtualCodecChangeCount();
    if (seenOnce_ && count == seenCount_.load(std::memory_order_relaxed)) return {};
    std::uint8_t now[kVirtualRegisterCount];
    if (!VirtualCodecRegisters(now)) return PortFailure(PortCode::Silent, "the virtual codec does not answer");
    // The first look only sets the baseline and reports nothing; later, a changed I12 gives
    // 0x1000.
    for (int reg = 0; reg < kVirtualRegisterCount && seenOnce_; ++reg)
        if (now[reg] != seen_[reg]) *changed |= std::uint32_t{1} << reg;
    std::memcpy(seen_, now, sizeof seen_);
    seenOnce_ = true;
    seenCount_.store(count, std::memory_order_relaxed);
    return {};
}

// The chip's own wait (a futex on its change count), ended also by the
// port layer's word for the reader.
bool VirtualPortBackend::WaitChanges(const PortWaitEnd& end, std::int32_t timeoutMs)
{
    // Returns at once until ReadChanges has caught up with the count.
    return VirtualCodecWaitForChange(seenCount_.load(std::memory_order_relaxed), timeoutMs, end.word, end.seen);
}

VirtualPortBackend VirtualPorts;
