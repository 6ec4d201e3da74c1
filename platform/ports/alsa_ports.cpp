// The kernel driver's mixer controls as a port backend: the ALSA access
// layer with the port layer's rules for a pair that goes away and comes
// back. One caller at a time: the codec layer's register lock serialises
// every call.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/ports/alsa.h"
#include "platform/ports/backend.h"
#include "platform/process/wait_interrupt.h"

namespace {

using Clock = std::chrono::steady_clock;
// After a loss every access answers nothing at once until the next try.
constexpr auto kRetryAfter = std::chrono::seconds(1);
constexpr std::uint32_t kEveryRegister = ~std::uint32_t{0};

static_assert(kAlsaReasonSize == kPortReasonSize);

std::uint32_t PairBase = 0;
bool Lost = false;  // since LostAt, with LostReason: the card went away, or none sat at the base
Clock::time_point LostAt;
PortReason LostReason = "";
// What the card the pair found covers, and how it names itself; kept while
// it is away, as it comes back the same.
std::uint32_t Covered = kEveryRegister;
char CardName[128] = "";  // "CS4231 - CMI8330/C3D"

std::uint32_t Lose(std::uint32_t status, PortReason& reason)
{
    AlsaClosePair();
    Lost = true;
    LostAt = Clock::now();
    std::memcpy(LostReason, reason, sizeof LostReason);
    return status;
}

// A card that went away is a lost pair.
std::uint32_t Settled(std::uint32_t status, PortReason& reason)
{
    return status == ENODEV ? Lose(status, reason) : status;
}

std::uint32_t Open(PortReason& reason)
{
    const std::uint32_t status = AlsaOpenPair(PairBase, reason);
    if (status != 0) return Lose(status, reason);
    Lost = false;
    const AlsaOpenedCard card = AlsaOpenCard();
    Covered = AlsaCoveredRegisters();
    std::snprintf(CardName, sizeof CardName, "%.32s - %.80s", card.driver, card.name);
    return 0;
}

// 0 while the card is there; after a loss, the card looked for again once the try is due.
std::uint32_t Reachable(PortReason& reason)
{
    if (!Lost) return 0;
    if (Clock::now() - LostAt < kRetryAfter) {
        std::memcpy(reason, LostReason, sizeof reason);
        return ENOTCONN;
    }
    return Open(reason);
}

std::uint32_t OpenPair(std::uint32_t first, std::uint32_t, PortReason& reason)
{
    PairBase = first;
    Covered = kEveryRegister;
    CardName[0] = '\0';
    return Open(reason);
}

std::uint32_t WriteRegister(std::uint8_t index, std::uint8_t value, PortReason& reason)
{
    if (const std::uint32_t status = Reachable(reason)) return status;
    return Settled(AlsaWriteRegister(index, value, reason), reason);
}

std::uint32_t ReadRegister(std::uint8_t index, std::uint8_t keep, std::uint8_t* value, PortReason& reason)
{
    if (const std::uint32_t status = Reachable(reason)) return status;
    return Settled(AlsaReadRegister(index, keep, value, reason), reason);
}

// The writes in turn, stopping before the next once the caller's waits are cut short.
std::uint32_t WriteRegisters(const PortRegisterWrite* writes, std::size_t count, PortReason& reason)
{
    for (std::size_t at = 0; at < count; ++at) {
        if (WaitsInterrupted()) return EINTR;
        if (const std::uint32_t status = WriteRegister(writes[at].index, writes[at].value, reason)) return status;
    }
    return 0;
}

std::uint32_t CoveredRegisters() { return Covered; }

void UncoveredReason(PortReason& why)
{
    std::snprintf(why, sizeof why,
                  "the kernel's driver has no control for this register (%.80s); while it is loaded only its controls "
                  "reach the chip: unloading it gives the ports back, and stops its sound",
                  CardName);
}

int ChangeDescriptor() { return Lost ? -1 : AlsaEventDescriptor(); }

std::uint32_t ReadChanges(std::uint32_t* changed, PortReason& reason)
{
    *changed = 0;
    if (const std::uint32_t status = Reachable(reason)) return status;
    return Settled(AlsaReadEvents(changed, reason), reason);
}

void Way(PortReason& text)
{
    const AlsaOpenedCard card = AlsaOpenCard();
    std::snprintf(text, sizeof text,
                  "the kernel's driver holds 0x%x (%.32s - %.80s): through its mixer controls (ALSA %.48s)", PairBase,
                  card.driver, card.longName, card.device);
}

}  // namespace

const PortBackend AlsaPorts = {
    .name = "alsa",
    .openPair = OpenPair,
    .writeRegister = WriteRegister,
    .readRegister = ReadRegister,
    .writeRegisters = WriteRegisters,
    .covered = CoveredRegisters,
    .uncoveredReason = UncoveredReason,
    .changeDescriptor = ChangeDescriptor,
    .readChanges = ReadChanges,
    .driversOwn = true,
    .way = Way,
};
