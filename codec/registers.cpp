/*
 * Moves bytes between the codec and the program's copy of its managed registers. The origin bits
 * beside each byte steer this: reads fill registers that are not known, and only known bytes are
 * written out.
 */
#include "codec/registers.h"

#include <cstdio>
#include <cstdlib>

#include "codec/port_access.h"
#include "platform/ports/port_text.h"

RegisterCopy RegisterShadow;
Shared<std::int32_t> LockFlags[kGroupCount];
Shared<std::int32_t> BothFlags[kStereoGroupCount];

int RegisterCopy::SlotOf(std::uint8_t reg) noexcept
{
    const int slot = SlotOrNone(reg);
    if (slot < 0) {  // a caller's fault, never the user's
        std::fprintf(stderr, PortText("tarvik: register %u has no place in the register copy\n"), reg);
        std::abort();
    }
    return slot;
}

bool RegisterCopy::KnownByte(std::uint8_t reg, std::uint8_t* byte) const noexcept
{
    const std::uint16_t word = words_[SlotOf(reg)];
    *byte = ByteOf(word);
    return (word & kKnown) != 0;
}

bool RegisterCopy::Known(std::uint8_t reg) const noexcept { return (words_[SlotOf(reg)] & kKnown) != 0; }

bool RegisterCopy::Held(std::uint8_t reg) const noexcept { return (words_[SlotOf(reg)] & (kKnown | kStandIn)) != 0; }

// Replaces the whole word, so a byte that was known is no longer written to the chip.
void RegisterCopy::StandIn(std::uint8_t reg, std::uint8_t byte) noexcept
{
    words_[SlotOf(reg)] = static_cast<std::uint16_t>(kStandIn | byte);
}

void RegisterCopy::DoubtAll() noexcept
{
    for (Shared<std::uint16_t>& word : words_)
        if (word & kKnown) word = static_cast<std::uint16_t>(kStandIn | ByteOf(word));
}

void RegisterCopy::Clear() noexcept
{
    for (Shared<std::uint16_t>& word : words_) word = 0;
}

void ReadAllRegisters()
{
    // Without this the call below would skip the registers already known.
    RegisterShadow.DoubtAll();
    ReadMissingRegisters();
}

void ReadMissingRegisters()
{
    for (const std::uint8_t reg : ReadAllOrder) {
        if (RegisterShadow.Known(reg)) continue;
        bool answered = false;
        const std::uint8_t byte = CodecRead(reg, &answered);
        if (answered) RegisterShadow[reg] = byte;
    }
}

bool WriteRegisterFromShadow(std::uint8_t reg)
{
    std::uint8_t byte;
    if (!RegisterShadow.KnownByte(reg, &byte)) return false;
    // The write's result is ignored: true means the byte was known, not that the codec took it.
    CodecWrite(reg, byte);
    return true;
}
