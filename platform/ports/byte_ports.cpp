// The one adapter from a backend of byte ports to the register accesses the
// port layer makes.

#include "platform/ports/backend.h"

#include "platform/process/wait_interrupt.h"

namespace {

constexpr std::uint64_t kNoPair = ~std::uint64_t{0};
constexpr std::uint64_t Pack(std::uint32_t first, std::uint32_t last) { return std::uint64_t{first} << 32 | last; }
constexpr std::uint32_t First(std::uint64_t pair) { return static_cast<std::uint32_t>(pair >> 32); }
constexpr std::uint32_t Last(std::uint64_t pair) { return static_cast<std::uint32_t>(pair); }

// The grant of the calling thread, where each thread holds its own: the
// backend and pair it last tried, and how.
struct ThreadGrant {
    const BytePortBackend* backend = nullptr;
    std::uint64_t pair = kNoPair;
    PortStatus status;
};
thread_local ThreadGrant Granted;

}  // namespace

// Each thread asks once per pair; a refusal is told once per pair, and the
// pair stays current for the threads that may have it.
bool BytePortBackend::ThreadHoldsGrant(std::uint64_t pair)
{
    if (Granted.backend != this || Granted.pair != pair) {
        Granted = {this, pair, Grant(First(pair), Last(pair))};
        if (!Granted.status.ok()) ReportPortDenial(First(pair), Last(pair), Granted.status);
    }
    return Granted.status.ok();
}

bool BytePortBackend::Reaches(std::uint32_t port)
{
    const std::uint64_t pair = pair_.load(std::memory_order_relaxed);
    if (pair == kNoPair || port < First(pair) || port > Last(pair)) return false;
    return !grantPerThread_ || ThreadHoldsGrant(pair);
}

PortStatus BytePortBackend::OpenPair(std::uint32_t first, std::uint32_t last)
{
    const std::uint64_t pair = Pack(first, last);
    if (!grantPerThread_) {
        PortStatus status = Grant(first, last);
        pair_ = status.ok() ? pair : kNoPair;
        return status;
    }
    // A grant of the calling thread's; the others ask on their first use. A
    // refusal, told already, leaves the pair to the threads that may have it.
    pair_ = pair;
    if (ThreadHoldsGrant(pair)) return {};
    PortStatus refused = Granted.status;
    refused.code = PortCode::Silent;
    return refused;
}

bool BytePortBackend::WriteByte(std::uint32_t port, std::uint8_t value)
{
    if (!Reaches(port)) return false;
    Write(port, value);
    return Answered();
}

bool BytePortBackend::ReadByte(std::uint32_t port, std::uint8_t* value)
{
    *value = 0xFF;
    if (!Reaches(port)) return false;
    *value = Read(port);
    return Answered();
}

namespace {

PortStatus Answer(bool answered) { return answered ? PortStatus{} : PortFailure(PortCode::Silent, "no answer"); }

}  // namespace

PortStatus BytePortBackend::WriteRegister(std::uint32_t base, std::uint8_t index, std::uint8_t value)
{
    if (PortStatus held = HoldPair(base); !held.ok()) return held;
    const bool answered = WriteByte(base, index) && WriteByte(base + 1, value);
    ReleasePair();
    return Answer(answered);
}

PortStatus BytePortBackend::ReadRegister(std::uint32_t base, std::uint8_t index, std::uint8_t, std::uint8_t* value)
{
    *value = 0xFF;
    if (PortStatus held = HoldPair(base); !held.ok()) return held;
    const bool answered = WriteByte(base, index) && ReadByte(base + 1, value);
    ReleasePair();
    return Answer(answered);
}

PortStatus BytePortBackend::WriteRegisters(std::uint32_t base, const PortRegisterWrite* writes, std::size_t count)
{
    PortStatus status;
    for (std::size_t at = 0; at < count; ++at) {
        if (WaitsInterrupted()) return PortFailure(PortCode::Stopped, "stopped");
        PortStatus written = WriteRegister(base, writes[at].index, writes[at].value);
        if (written.code == PortCode::Stopped || written.lost()) return written;
        if (!written.ok()) status = written;
    }
    return status;
}
