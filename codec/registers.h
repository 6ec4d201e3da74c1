#pragma once

#include <array>
#include <cstdint>

#include "codec/shared.h"

// Indexed registers of the CS4231 that the panel manages (MODE 2 numbering).
constexpr std::uint8_t kRegAdcLeft = 0x00;      // left ADC input control
constexpr std::uint8_t kRegAdcRight = 0x01;     // right ADC input control
constexpr std::uint8_t kRegAux1Left = 0x02;     // left AUX1 input control
constexpr std::uint8_t kRegAux1Right = 0x03;    // right AUX1 input control
constexpr std::uint8_t kRegAux2Left = 0x04;     // left AUX2 input control
constexpr std::uint8_t kRegAux2Right = 0x05;    // right AUX2 input control
constexpr std::uint8_t kRegDacLeft = 0x06;      // left DAC output control
constexpr std::uint8_t kRegDacRight = 0x07;     // right DAC output control
constexpr std::uint8_t kRegErrorStatus = 0x0B;  // error status and initialization (read-only)
constexpr std::uint8_t kRegMode = 0x0C;         // MODE and ID (never written by the panel)
constexpr std::uint8_t kRegLoopback = 0x0D;     // loopback (digital mix) control
constexpr std::uint8_t kRegLineLeft = 0x12;     // left line input control
constexpr std::uint8_t kRegLineRight = 0x13;    // right line input control
constexpr std::uint8_t kRegVersion = 0x19;      // version and chip ID (read-only)
constexpr std::uint8_t kRegMono = 0x1A;         // mono input and output control

// What I12 tells of the chip: a CS4231-family codec shows these identity
// bits; in MODE 1 (bit 6 clear) the index has four bits, so I16 to I31 are
// not reached and an index of 16 or more lands 16 lower.
constexpr std::uint8_t kIdentityBits = 0x0F;
constexpr std::uint8_t kFamilyIdentity = 0x0A;
constexpr std::uint8_t kMode2Bit = 0x40;
constexpr std::uint8_t kFirstMode2Register = 0x10;

constexpr int kManagedRegisterCount = 12;

// The base ports where cards of the family usually sit (their WSS codec's
// index port), as their jumpers and drivers offer them.
constexpr std::uint16_t UsualBases[] = {0x530, 0x534, 0x604, 0xE80, 0xF40};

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
// clang-format off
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
// clang-format on

// Sets of registers as a bit per register number, as the port layer gives them.
constexpr std::uint32_t RegisterBit(std::uint8_t reg) { return std::uint32_t{1} << reg; }
constexpr std::uint32_t kManagedRegisterBits = [] {
    std::uint32_t bits = 0;
    for (const ManagedRegister& row : ManagedRegisters) bits |= RegisterBit(row.reg);
    return bits;
}();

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
constexpr std::uint8_t ReadAllOrder[kManagedRegisterCount] = {kRegDacLeft,  kRegDacRight,  kRegAux1Left, kRegAux1Right,
                                                              kRegAux2Left, kRegAux2Right, kRegLineLeft, kRegLineRight,
                                                              kRegAdcLeft,  kRegAdcRight,  kRegLoopback, kRegMono};

// The program's copy of the twelve managed registers, addressed by register
// number. Only the window thread writes it; the lock thread reads it.
//
// Each byte says, in the same word, where it came from. A known byte (read
// from the chip, restored from the profile, set by a control) is written to
// the chip and saved. A stand-in (the profile's byte where the chip could
// not be read) is saved but never written: the chip is read once it
// answers. A register with neither is neither written nor saved, so the
// profile keeps its key as it is. At process start every register has
// neither.
class RegisterCopy {
public:
    // Reads give the byte; a byte stored through it is known.
    class Byte {
    public:
        operator std::uint8_t() const noexcept { return ByteOf(word_); }
        Byte& operator=(std::uint8_t value) noexcept
        {
            word_ = static_cast<std::uint16_t>(kKnown | value);
            return *this;
        }
        Byte& operator=(const Byte& other) noexcept { return *this = std::uint8_t(other); }

    private:
        friend class RegisterCopy;
        explicit Byte(Shared<std::uint16_t>& word) noexcept : word_(word) {}
        Shared<std::uint16_t>& word_;
    };

    Byte operator[](std::uint8_t reg) noexcept { return Byte(words_[SlotOf(reg)]); }
    std::uint8_t operator[](std::uint8_t reg) const noexcept { return ByteOf(words_[SlotOf(reg)]); }

    // The byte, where it may be written to the chip: false for a stand-in or
    // a register with no byte. One look, so the lock thread sees the byte
    // and its origin together.
    bool KnownByte(std::uint8_t reg, std::uint8_t* byte) const noexcept;
    bool Known(std::uint8_t reg) const noexcept;
    // Known or a stand-in: the byte is saved.
    bool Held(std::uint8_t reg) const noexcept;
    void StandIn(std::uint8_t reg, std::uint8_t byte) noexcept;
    // Every known byte becomes a stand-in: the chip that gave it is not the
    // one that will answer now (a new base port).
    void DoubtAll() noexcept;
    // No register has a byte, as at process start.
    void Clear() noexcept;

    static constexpr bool IsManaged(std::uint8_t reg) { return SlotOrNone(reg) >= 0; }

private:
    static constexpr std::uint16_t kKnown = 0x100;
    static constexpr std::uint16_t kStandIn = 0x200;
    static constexpr std::uint8_t ByteOf(std::uint16_t word) noexcept { return static_cast<std::uint8_t>(word); }

    static constexpr int SlotOrNone(std::uint8_t reg)
    {
        for (int slot = 0; slot < kManagedRegisterCount; ++slot)
            if (ManagedRegisters[slot].reg == reg) return slot;
        return -1;
    }
    static int SlotOf(std::uint8_t reg) noexcept;

    std::array<Shared<std::uint16_t>, kManagedRegisterCount> words_{};
};

extern RegisterCopy RegisterShadow;
extern Shared<std::int32_t> LockFlags[kGroupCount];        // indexed by ChannelGroup
extern Shared<std::int32_t> BothFlags[kStereoGroupCount];  // DAC, ADC, AUX1, AUX2, Line

inline Shared<std::int32_t>& LockFlag(ChannelGroup group) { return LockFlags[static_cast<int>(group)]; }
inline Shared<std::int32_t>& BothFlag(ChannelGroup group) { return BothFlags[static_cast<int>(group)]; }

// Fills RegisterShadow from the codec, in ReadAllOrder: every byte is read
// anew (known bytes first become stand-ins). A read that is answered makes
// its byte known; one that is not leaves the byte as it was.
void ReadAllRegisters();
// The same for the registers whose byte is not known, such as those a start
// without access could not read; for when the chip answers again.
void ReadMissingRegisters();
// Writes the copy's byte of `reg` to the codec where it is known; returns
// whether it was.
bool WriteRegisterFromShadow(std::uint8_t reg);
