#include "virtual_codec/chip.h"

#include <cstring>

#include "virtual_codec/chip_file.h"

namespace vcodec {
namespace {

// Chip registers with rules of their own.
constexpr std::uint8_t kErrorStatus = 11;
constexpr std::uint8_t kModeAndId = 12;
constexpr std::uint8_t kVersionId = 25;
constexpr std::uint8_t kMode2 = 0x40;       // I12 bit 6
constexpr std::uint8_t kIndexInit = 0x80;   // R0 bit 7: the chip is initialising; never set here

constexpr std::uint32_t kIndexPort = 0;
constexpr std::uint32_t kDataPort = 1;
constexpr std::uint8_t kInertValue = 0x00;
constexpr std::uint8_t kNoAnswer = 0xFF;

// The bits a write through the data port may change.
constexpr std::uint8_t WritableBits(std::uint8_t reg)
{
    switch (reg) {
    case kErrorStatus:
    case kVersionId:
        return 0x00;
    case kModeAndId:
        return kMode2;
    default:
        return 0xFF;
    }
}

// With MODE 2 off the chip ignores index bit 4, so 16-31 reach 0-15.
std::uint8_t SelectedRegister(const ChipFile& chip)
{
    const std::uint8_t width = (chip.registers[kModeAndId] & kMode2) ? 0x1F : 0x0F;
    return chip.index & width;
}

thread_local bool LastAnswered = false;

}  // namespace
}  // namespace vcodec

using namespace vcodec;

void VirtualCodecPortWrite(std::uint32_t port, std::uint8_t value)
{
    LastAnswered = false;
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip) return;
    const std::uint32_t offset = port - Base.load(std::memory_order_relaxed);  // wraps high below the base
    if (!Lock(*chip)) return;
    if (offset == kIndexPort) {
        chip->index = value & ~kIndexInit;
    } else if (offset == kDataPort) {
        std::uint8_t& reg = chip->registers[SelectedRegister(*chip)];
        const std::uint8_t writable = WritableBits(SelectedRegister(*chip));
        reg = static_cast<std::uint8_t>((reg & ~writable) | (value & writable));
    }
    Trace(*chip, port, value, true);
    Unlock(*chip);
    LastAnswered = StillMapped(chip);
}

std::uint8_t VirtualCodecPortRead(std::uint32_t port)
{
    LastAnswered = false;
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip) return kNoAnswer;
    const std::uint32_t offset = port - Base.load(std::memory_order_relaxed);
    if (!Lock(*chip)) return kNoAnswer;
    std::uint8_t value = kNoAnswer;
    if (offset == kIndexPort)
        value = chip->index;
    else if (offset == kDataPort)
        value = chip->registers[SelectedRegister(*chip)];
    else if (offset <= kLastChipPort)
        value = kInertValue;
    Trace(*chip, port, value, false);
    Unlock(*chip);
    LastAnswered = StillMapped(chip);
    return LastAnswered ? value : kNoAnswer;
}

bool VirtualCodecAnswered() { return LastAnswered; }

std::uint8_t VirtualCodecPeek(std::uint8_t index)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip || index >= kVirtualRegisterCount || !Lock(*chip)) return kNoAnswer;
    const std::uint8_t value = chip->registers[index];
    Unlock(*chip);
    return StillMapped(chip) ? value : kNoAnswer;
}

bool VirtualCodecPoke(std::uint8_t index, std::uint8_t value)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip || index >= kVirtualRegisterCount || !Lock(*chip)) return false;
    chip->registers[index] = value;
    Unlock(*chip);
    return StillMapped(chip);
}

bool VirtualCodecReset()
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip || !Lock(*chip)) return false;
    chip->index = 0;
    std::memcpy(chip->registers, PowerOnRegisters, sizeof chip->registers);
    Unlock(*chip);
    return StillMapped(chip);
}

bool VirtualCodecSetMode(int mode)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip || !Lock(*chip)) return false;
    std::uint8_t& modeAndId = chip->registers[kModeAndId];
    modeAndId = static_cast<std::uint8_t>(mode == 2 ? modeAndId | kMode2 : modeAndId & ~kMode2);
    Unlock(*chip);
    return StillMapped(chip);
}
