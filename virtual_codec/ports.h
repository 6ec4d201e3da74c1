#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ports/backend.h"
#include "virtual_codec/chip.h"

// The virtual chip's ports, as a backend of ports of its own.
class VirtualChipPorts : public BytePortBackend {
protected:
    void Write(std::uint32_t port, std::uint8_t value) override { VirtualCodecPortWrite(port, value); }
    std::uint8_t Read(std::uint32_t port) override { return VirtualCodecPortRead(port); }
    bool Answered() override { return VirtualCodecAnswered(); }
};

// The virtual codec as a port backend, TARVIK_PORTS=virtual once the program
// offers it: the chip of TARVIK_VIRTUAL_CODEC at TARVIK_VIRTUAL_BASE
// (OpenVirtualCodecFromEnvironment, chip.h), opened when it is selected. It
// tells what other processes change, from the chip's change count.
class VirtualPortBackend : public VirtualChipPorts {
public:
    const char* Name() const override { return "virtual"; }
    PortStatus Select() override;
    bool TellsChanges() override { return true; }
    bool WaitChanges(const PortWaitEnd& end, std::int32_t timeoutMs) override;
    PortStatus ReadChanges(std::uint32_t* changed) override;

private:
    // The registers as this process last looked at them, and the chip's
    // change count then: a change is a byte that differs. Read under the
    // port layer's serialisation of change reads; the count is also looked
    // at by the wait.
    std::uint8_t seen_[kVirtualRegisterCount] = {};
    bool seenOnce_ = false;
    std::atomic<std::uint32_t> seenCount_{0};
};
extern VirtualPortBackend VirtualPorts;
