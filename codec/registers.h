#pragma once

#include <array>
#include <cstdint>

#include "codec/shared.h"

// Indexed registers of the CS4231 that the panel manages (MODE 2 numbering).
constexpr std::uint8_t kRegAdcLeft = 0x00;     // left ADC input control
constexpr std::uint8_t kRegAdcRight = 0x01;    // right ADC input control
constexpr std::uint8_t kRegAux1Left = 0x02;    // left AUX1 input control
constexpr std::uint8_t kRegAux1Right = 0x03;   // right AUX1 input control
constexpr std::uint8_t kRegAux2Left = 0x04;    // left AUX2 input control
constexpr std::uint8_t kRegAux2Right = 0x05;   // right AUX2 input control
constexpr std::uint8_t kRegDacLeft = 0x06;     // left DAC output control
constexpr std::uint8_t kRegDacRight = 0x07;    // right DAC output control
constexpr std::uint8_t kRegErrorStatus = 0x0B; // error status and initialization (read-only)
constexpr std::uint8_t kRegMode = 0x0C;        // MODE and ID (never written by the panel)
constexpr std::uint8_t kRegLoopback = 0x0D;    // loopback (digital mix) control
constexpr std::uint8_t kRegLineLeft = 0x12;    // left line input control
constexpr std::uint8_t kRegLineRight = 0x13;   // right line input control
constexpr std::uint8_t kRegVersion = 0x19;     // version and chip ID (read-only)
constexpr std::uint8_t kRegMono = 0x1A;        // mono input and output control

constexpr int kManagedRegisterCount = 12;

enum class ChannelGroup : std::uint8_t { Dac, Adc, Aux1, Aux2, Line, Mono, Loopback };
constexpr int kGroupCount = 7;
constexpr int kStereoGroupCount = 5;  // the first five groups have two sides

enum class Side : std::uint8_t { Left, Right, Single };

struct ManagedRegister {
    std::uint8_t reg;
    ChannelGroup group;
    Side side;
};

// Each side's name in a text ("DAC left level") and in a profile key ("DACLeft").
struct SideName {
    const char* word;
    const char* key;
};
constexpr SideName SideNames[] = {{"left", "Left"}, {"right", "Right"}, {"", ""}};  // by Side
static_assert(std::size(SideNames) == static_cast<int>(Side::Single) + 1);
constexpr const SideName& NameOf(Side side) { return SideNames[static_cast<int>(side)]; }

// One row per managed register, in register-number order.
constexpr ManagedRegister ManagedRegisters[kManagedRegisterCount] = {
    {kRegAdcLeft, ChannelGroup::Adc, Side::Left},
    {kRegAdcRight, ChannelGroup::Adc, Side::Right},
    {kRegAux1Left, ChannelGroup::Aux1, Side::Left},
    {kRegAux1Right, ChannelGroup::Aux1, Side::Right},
    {kRegAux2Left, ChannelGroup::Aux2, Side::Left},
    {kRegAux2Right, ChannelGroup::Aux2, Side::Right},
    {kRegDacLeft, ChannelGroup::Dac, Side::Left},
    {kRegDacRight, ChannelGroup::Dac, Side::Right},
    {kRegLoopback, ChannelGroup::Loopback, Side::Single},
    {kRegLineLeft, ChannelGroup::Line, Side::Left},
    {kRegLineRight, ChannelGroup::Line, Side::Right},
    {kRegMono, ChannelGroup::Mono, Side::Single},
};

struct GroupInfo {
    ChannelGroup group;
    const char* name;  // as the panel and the tool name the group
    std::uint8_t registers[2];
    int registerCount;
};

constexpr GroupInfo Groups[kGroupCount] = {
    {ChannelGroup::Dac, "DAC", {kRegDacLeft, kRegDacRight}, 2},
    {ChannelGroup::Adc, "ADC", {kRegAdcLeft, kRegAdcRight}, 2},
    {ChannelGroup::Aux1, "AUX1", {kRegAux1Left, kRegAux1Right}, 2},
    {ChannelGroup::Aux2, "AUX2", {kRegAux2Left, kRegAux2Right}, 2},
    {ChannelGroup::Line, "Line", {kRegLineLeft, kRegLineRight}, 2},
    {ChannelGroup::Mono, "Mono", {kRegMono}, 1},
    {ChannelGroup::Loopback, "Loopback", {kRegLoopback}, 1},
};

constexpr const GroupInfo& GroupOf(ChannelGroup group) { return Groups[static_cast<int>(group)]; }

// Fixed orders over the register set; each has one owner that uses it.
constexpr std::uint8_t ReadAllOrder[kManagedRegisterCount] = {
    kRegDacLeft, kRegDacRight, kRegAux1Left, kRegAux1Right, kRegAux2Left, kRegAux2Right,
    kRegLineLeft, kRegLineRight, kRegAdcLeft, kRegAdcRight, kRegLoopback, kRegMono};

// The program's copy of the twelve managed registers, addressed by register
// number. Only the window thread writes it; the lock thread reads it.
class RegisterCopy {
public:
    Shared<std::uint8_t>& operator[](std::uint8_t reg) noexcept { return bytes_[SlotOf(reg)]; }
    std::uint8_t operator[](std::uint8_t reg) const noexcept { return bytes_[SlotOf(reg)]; }

    static constexpr bool IsManaged(std::uint8_t reg) { return SlotOrNone(reg) >= 0; }

private:
    static constexpr int SlotOrNone(std::uint8_t reg)
    {
        for (int slot = 0; slot < kManagedRegisterCount; ++slot)
            if (ManagedRegisters[slot].reg == reg) return slot;
        return -1;
    }
    static int SlotOf(std::uint8_t reg) noexcept;

    std::array<Shared<std::uint8_t>, kManagedRegisterCount> bytes_{};
};

extern RegisterCopy RegisterShadow;
extern Shared<std::int32_t> LockFlags[kGroupCount];          // indexed by ChannelGroup
extern Shared<std::int32_t> BothFlags[kStereoGroupCount];    // DAC, ADC, AUX1, AUX2, Line

inline Shared<std::int32_t>& LockFlag(ChannelGroup group) { return LockFlags[static_cast<int>(group)]; }
inline Shared<std::int32_t>& BothFlag(ChannelGroup group) { return BothFlags[static_cast<int>(group)]; }

// Fills RegisterShadow from the codec, in ReadAllOrder.
void ReadAllRegisters();
