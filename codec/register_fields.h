#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/registers.h"
#include "platform/ports/alsa.h"

// What the bits of each managed register mean: one row per field, one layout
// per kind of register. The panel's strips, tarvik-codec and the level texts
// all read these rows.

enum class RegisterKind : std::uint8_t { Dac, Input, Adc, Loopback, Mono };
constexpr int kRegisterKindCount = 5;

enum class FieldRole : std::uint8_t {
    Level,   // a gain or an attenuation in equal dB steps
    Source,  // the ADC's input selector
    Mute,    // set: silent
    Switch,  // set: on
};

struct RegisterField {
    FieldRole role;
    std::uint8_t shift;  // lowest bit of the field
    std::uint8_t mask;   // the field's bits, shifted down
    const char* name;    // what the field is, after the group and side: "DAC left level"
    const char* label;   // tarvik-codec dump's word before the field's state; "" for none
    bool channelOn;      // the channel's on box: a Mute that is clear, or a Switch that is set, lets sound through
    std::int16_t zeroTenthsDb;  // Level, and a switched gain: dB at field value 0, in tenths
    std::int16_t stepTenthsDb;  // dB per field value, in tenths
};

constexpr int kMaxFields = 4;

struct KindLayout {
    RegisterKind kind;
    int fieldCount;
    RegisterField fields[kMaxFields];    // in the order the panel sets its controls
    std::uint8_t dumpOrder[kMaxFields];  // indexes into fields, as tarvik-codec dump prints them
};

constexpr const char* AdcSourceNames[] = {"line", "aux1", "mic", "mix"};  // the ADC source field's values

constexpr RegisterField Level(std::uint8_t shift, std::uint8_t mask, std::int16_t zeroTenthsDb,
                              std::int16_t stepTenthsDb)
{
    return {FieldRole::Level, shift, mask, "level", "", false, zeroTenthsDb, stepTenthsDb};
}
constexpr RegisterField OnMute(std::uint8_t bit, const char* label = "")
{
    return {FieldRole::Mute, bit, 1, "on", label, true, 0, 0};
}

// Indexed by RegisterKind. A new kind of field is one row here.
// clang-format off
constexpr KindLayout KindLayouts[kRegisterKindCount] = {
    {RegisterKind::Dac, 2,
     {Level(0, 0x3F, 0, -15), OnMute(7)},
     {0, 1}},
    {RegisterKind::Input, 2,  // AUX1, AUX2 and Line
     {Level(0, 0x1F, 120, -15), OnMute(7)},
     {0, 1}},
    {RegisterKind::Adc, 3,
     {{FieldRole::Source, 6, 0x03, "source", "source", false, 0, 0},
      Level(0, 0x0F, 0, 15),
      {FieldRole::Switch, 5, 1, "+20dB", "+20dB", false, 0, 200}},  // mic boost
     {0, 1, 2}},
    {RegisterKind::Loopback, 2,
     {Level(2, 0x3F, 0, -15), {FieldRole::Switch, 0, 1, "on", "", true, 0, 0}},
     {0, 1}},
    {RegisterKind::Mono, 4,
     {Level(0, 0x0F, 0, -30),
      {FieldRole::Switch, 5, 1, "bypass", "bypass", false, 0, 0},
      {FieldRole::Mute, 6, 1, "output mute", "output", false, 0, 0},
      OnMute(7, "input")},
     {0, 3, 2, 1}},
};
// clang-format on

constexpr const KindLayout& LayoutOf(RegisterKind kind) { return KindLayouts[static_cast<int>(kind)]; }

struct RegisterKindRow {
    std::uint8_t reg;
    RegisterKind kind;
};

// The kind of each managed register, in ManagedRegisters' order.
// clang-format off
constexpr RegisterKindRow RegisterKinds[kManagedRegisterCount] = {
    {kRegAdcLeft, RegisterKind::Adc},        {kRegAdcRight, RegisterKind::Adc},
    {kRegAux1Left, RegisterKind::Input},     {kRegAux1Right, RegisterKind::Input},
    {kRegAux2Left, RegisterKind::Input},     {kRegAux2Right, RegisterKind::Input},
    {kRegDacLeft, RegisterKind::Dac},        {kRegDacRight, RegisterKind::Dac},
    {kRegLoopback, RegisterKind::Loopback},  {kRegLineLeft, RegisterKind::Input},
    {kRegLineRight, RegisterKind::Input},    {kRegMono, RegisterKind::Mono},
};
// clang-format on

constexpr RegisterKind KindOfRegister(std::uint8_t reg)
{
    for (const RegisterKindRow& row : RegisterKinds)
        if (row.reg == reg) return row.kind;
    return RegisterKind::Dac;  // unreachable for a managed register: checked below
}

constexpr bool FieldTablesAgree()
{
    for (int i = 0; i < kManagedRegisterCount; ++i) {
        if (RegisterKinds[i].reg != ManagedRegisters[i].reg) return false;
        // Both sides of a group are of one kind.
        const GroupInfo& group = GroupOf(ManagedRegisters[i].group);
        if (KindOfRegister(group.registers[0]) != RegisterKinds[i].kind) return false;
    }
    for (int k = 0; k < kRegisterKindCount; ++k) {
        const KindLayout& layout = KindLayouts[k];
        if (layout.kind != RegisterKind(k) || layout.fieldCount < 1 || layout.fieldCount > kMaxFields) return false;
        unsigned bits = 0, printed = 0;
        int levels = 0, onFields = 0;
        for (int f = 0; f < layout.fieldCount; ++f) {
            const RegisterField& field = layout.fields[f];
            const unsigned fieldBits = unsigned(field.mask) << field.shift;
            if (fieldBits > 0xFF || (bits & fieldBits) != 0) return false;  // fields never overlap
            bits |= fieldBits;
            printed |= 1u << layout.dumpOrder[f];
            levels += field.role == FieldRole::Level;
            onFields += field.channelOn;
            if (field.role == FieldRole::Source && field.mask + 1u != std::size(AdcSourceNames)) return false;
        }
        if (levels != 1 || onFields > 1 || printed != (1u << layout.fieldCount) - 1) return false;
    }
    return true;
}
static_assert(FieldTablesAgree(),
              "register kinds and ManagedRegisters disagree, or a layout has overlapping fields, "
              "not one level, several on fields or a dump order that is no permutation");

constexpr AlsaType ControlTypeOf(FieldRole role)
{
    return role == FieldRole::Level    ? AlsaType::Integer
           : role == FieldRole::Source ? AlsaType::Enumerated
                                       : AlsaType::Boolean;
}

// ---- Reading and setting fields ------------------------------------------------

constexpr unsigned FieldValue(const RegisterField& field, std::uint8_t byte)
{
    return (byte >> field.shift) & field.mask;
}
constexpr std::uint8_t WithFieldValue(const RegisterField& field, std::uint8_t byte, unsigned value)
{
    const unsigned cleared = byte & ~(unsigned(field.mask) << field.shift);
    return static_cast<std::uint8_t>(cleared | (value & field.mask) << field.shift);
}
constexpr int TenthsDb(const RegisterField& field, unsigned value)
{
    return field.zeroTenthsDb + field.stepTenthsDb * int(value);
}

// The layout's level field (every layout has one), and its on field or nullptr.
constexpr const RegisterField& LevelField(const KindLayout& layout)
{
    int f = 0;
    while (f + 1 < layout.fieldCount && layout.fields[f].role != FieldRole::Level) ++f;
    return layout.fields[f];
}
constexpr const RegisterField* OnField(const KindLayout& layout)
{
    for (int f = 0; f < layout.fieldCount; ++f)
        if (layout.fields[f].channelOn) return &layout.fields[f];
    return nullptr;
}
// False when the on field lets no sound through; true for a kind without one.
constexpr bool ChannelOn(const KindLayout& layout, std::uint8_t byte)
{
    const RegisterField* on = OnField(layout);
    return !on || (FieldValue(*on, byte) != 0) == (on->role == FieldRole::Switch);
}
constexpr std::uint8_t WithChannelOn(const KindLayout& layout, std::uint8_t byte, bool on)
{
    const RegisterField* field = OnField(layout);
    if (!field) return byte;
    return WithFieldValue(*field, byte, on == (field->role == FieldRole::Switch) ? 1u : 0u);
}
// A box shows a field: checked while its bit is set, except the on box of a
// mute bit, which is checked while sound goes through.
constexpr bool BoxInverted(const RegisterField& field) { return field.channelOn && field.role == FieldRole::Mute; }

// "-12.0 dB", "+12.0 dB", "0.0 dB"; 'minus' is the sign of a negative level,
// 'point' the decimal separator (a panel passes its locale's, "," in de_DE;
// what is parsed or stored keeps "."; at most kMaxPointBytes of it are used).
// Returns the length, without the terminating zero; kDbTextBytes always fit.
constexpr int kDbTextBytes = 24;
constexpr std::size_t kMaxPointBytes = 4;
int FormatDb(int tenthsDb, const char* minus, char* text, std::size_t size, const char* point = ".");
