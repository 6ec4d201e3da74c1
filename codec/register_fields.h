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
    RegisterField fields[kMaxFields];   // in the order the panel sets its controls
    std::uint8_t dumpOrder[kMaxFields];  // indexes into fields, as tarvik-codec dump prints them
};

constexpr const char* AdcSourceNames[] = {"line", "aux1", "mic", "mix"};  // the ADC source field's values

constexpr RegisterField Level(std::uint8_t shift, std::uint8_t mask, std::int16_t zeroTenthsDb, std::int16_t stepTenthsDb)
{
    return {FieldRole::Level, shift, mask, "level", "", false, zeroTenthsDb, stepTenthsDb};
}
constexpr RegisterField OnMute(std::uint8_t bit, const char* label = "")
{
    return {FieldRole::Mute, bit, 1, "on", label, true, 0, 0};
}

// Indexed by RegisterKind. A new kind of field is one row here.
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

constexpr const KindLayout& LayoutOf(RegisterKind kind) { return KindLayouts[static_cast<int>(kind)]; }

struct RegisterKindRow {
    std::uint8_t reg;
    RegisterKind kind;
};

// The kind of each managed register, in ManagedRegisters' order.
constexpr RegisterKindRow RegisterKinds[kManagedRegisterCount] = {
    {kRegAdcLeft, RegisterKind::Adc},        {kRegAdcRight, RegisterKind::Adc},
    {kRegAux1Left, RegisterKind::Input},     {kRegAux1Right, RegisterKind::Input},
    {kRegAux2Left, RegisterKind::Input},     {kRegAux2Right, RegisterKind::Input},
    {kRegDacLeft, RegisterKind::Dac},        {kRegDacRight, RegisterKind::Dac},
    {kRegLoopback, RegisterKind::Loopback},  {kRegLineLeft, RegisterKind::Input},
    {kRegLineRight, RegisterKind::Input},    {kRegMono, RegisterKind::Mono},
};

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
static_assert(FieldTablesAgree(), "register kinds and ManagedRegisters disagree, or a layout has overlapping fields, "
                                  "not one level, several on fields or a dump order that is no permutation");

// ---- The kernel driver's mixer controls ---------------------------------------
//
// Through ALSA, the kernel's driver for the chip (the WSS library, as
// snd-cs4231 and its kin load it) sets each field with a control. ALSA's
// rule is that more is louder and on lets sound through, so a mute bit is an
// inverted switch ("on -> bit 0") and an attenuation an inverted volume
// ("v -> 63 - v"); gains, switches and the source enumeration map as they are.

struct DriverControl {
    const char* name;     // as the driver names it
    std::uint8_t index;   // AUX1's controls are index 0, AUX2's index 1
    AlsaChannel channel;  // a stereo control's left or right value, or a mono control
    bool inverted;        // control value v is field value mask - v
};

constexpr DriverControl Same(const char* name, AlsaChannel channel, std::uint8_t index = 0)
{
    return {name, index, channel, false};
}
constexpr DriverControl Inverted(const char* name, AlsaChannel channel, std::uint8_t index = 0)
{
    return {name, index, channel, true};
}

struct RegisterControls {
    std::uint8_t reg;
    DriverControl fields[kMaxFields];  // by the register's layout's fields
};

// In ManagedRegisters' order; each row's controls follow its layout's fields.
constexpr RegisterControls DriverControls[kManagedRegisterCount] = {
    // ADC: source (Line, Aux, Mic, Mix), gain, +20dB
    {kRegAdcLeft, {Same("Capture Source", AlsaChannel::Left), Same("Capture Volume", AlsaChannel::Left),
                   Same("Mic Boost (+20dB)", AlsaChannel::Left)}},
    {kRegAdcRight, {Same("Capture Source", AlsaChannel::Right), Same("Capture Volume", AlsaChannel::Right),
                    Same("Mic Boost (+20dB)", AlsaChannel::Right)}},
    // inputs: level, mute
    {kRegAux1Left, {Inverted("Aux Playback Volume", AlsaChannel::Left), Inverted("Aux Playback Switch", AlsaChannel::Left)}},
    {kRegAux1Right, {Inverted("Aux Playback Volume", AlsaChannel::Right), Inverted("Aux Playback Switch", AlsaChannel::Right)}},
    {kRegAux2Left, {Inverted("Aux Playback Volume", AlsaChannel::Left, 1), Inverted("Aux Playback Switch", AlsaChannel::Left, 1)}},
    {kRegAux2Right, {Inverted("Aux Playback Volume", AlsaChannel::Right, 1), Inverted("Aux Playback Switch", AlsaChannel::Right, 1)}},
    // DAC: level, mute
    {kRegDacLeft, {Inverted("PCM Playback Volume", AlsaChannel::Left), Inverted("PCM Playback Switch", AlsaChannel::Left)}},
    {kRegDacRight, {Inverted("PCM Playback Volume", AlsaChannel::Right), Inverted("PCM Playback Switch", AlsaChannel::Right)}},
    // loopback: level, enable
    {kRegLoopback, {Inverted("Loopback Capture Volume", AlsaChannel::Mono), Same("Loopback Capture Switch", AlsaChannel::Mono)}},
    {kRegLineLeft, {Inverted("Line Playback Volume", AlsaChannel::Left), Inverted("Line Playback Switch", AlsaChannel::Left)}},
    {kRegLineRight, {Inverted("Line Playback Volume", AlsaChannel::Right), Inverted("Line Playback Switch", AlsaChannel::Right)}},
    // mono: input level, bypass, output mute, input mute (the driver calls the mono input "Beep")
    {kRegMono, {Inverted("Beep Playback Volume", AlsaChannel::Mono), Same("Beep Bypass Playback Switch", AlsaChannel::Mono),
                Inverted("Mono Output Playback Switch", AlsaChannel::Mono), Inverted("Beep Playback Switch", AlsaChannel::Mono)}},
};

constexpr AlsaType ControlTypeOf(FieldRole role)
{
    return role == FieldRole::Level ? AlsaType::Integer : role == FieldRole::Source ? AlsaType::Enumerated : AlsaType::Boolean;
}

// The controls with each field's bits, as the ALSA access layer takes them.
constexpr std::array<AlsaRegister, kManagedRegisterCount> MapDriverControls()
{
    std::array<AlsaRegister, kManagedRegisterCount> map{};
    for (int i = 0; i < kManagedRegisterCount; ++i) {
        const RegisterControls& row = DriverControls[i];
        const KindLayout& layout = LayoutOf(KindOfRegister(row.reg));
        map[i].reg = row.reg;
        map[i].fieldCount = static_cast<std::uint8_t>(layout.fieldCount);
        for (int f = 0; f < layout.fieldCount; ++f) {
            const RegisterField& field = layout.fields[f];
            const DriverControl& control = row.fields[f];
            map[i].fields[f] = {field.shift, field.mask, ControlTypeOf(field.role), control.inverted,
                                control.name, control.index, control.channel};
        }
    }
    return map;
}
constexpr std::array<AlsaRegister, kManagedRegisterCount> DriverRegisterMap = MapDriverControls();

constexpr bool SameControl(const DriverControl& a, const DriverControl& b)
{
    return std::string_view(a.name) == b.name && a.index == b.index;
}

constexpr bool DriverControlsAgree()
{
    if (kMaxFields != kAlsaMaxFields) return false;
    for (int i = 0; i < kManagedRegisterCount; ++i) {
        const RegisterControls& row = DriverControls[i];
        const ManagedRegister& managed = ManagedRegisters[i];
        if (row.reg != managed.reg) return false;
        const AlsaChannel channel = managed.side == Side::Left    ? AlsaChannel::Left
                                    : managed.side == Side::Right ? AlsaChannel::Right
                                                                  : AlsaChannel::Mono;
        const KindLayout& layout = LayoutOf(KindOfRegister(row.reg));
        const GroupInfo& group = GroupOf(managed.group);
        const RegisterControls* partner = nullptr;  // the other side's row
        for (const RegisterControls& other : DriverControls)
            if (group.registerCount == 2 && other.reg != row.reg &&
                (other.reg == group.registers[0] || other.reg == group.registers[1]))
                partner = &other;
        for (int f = 0; f < kMaxFields; ++f) {
            const DriverControl& control = row.fields[f];
            if ((f < layout.fieldCount) != (control.name != nullptr)) return false;  // a control for each field
            if (f >= layout.fieldCount) continue;
            const RegisterField& field = layout.fields[f];
            const bool louderIsLess = field.role == FieldRole::Mute || (field.role == FieldRole::Level && field.stepTenthsDb < 0);
            if (control.channel != channel || control.inverted != louderIsLess) return false;
            if (partner && !SameControl(control, partner->fields[f])) return false;
            // No value of a control sets two fields.
            for (const RegisterControls& other : DriverControls)
                for (int g = 0; g < kMaxFields && other.fields[g].name; ++g)
                    if ((&other != &row || g != f) && SameControl(control, other.fields[g]) &&
                        other.fields[g].channel == control.channel)
                        return false;
        }
    }
    return true;
}
static_assert(DriverControlsAgree(), "the driver's controls disagree with the field rows: a field without its control, "
                                     "a channel that is not the register's side, a direction against ALSA's (more is "
                                     "louder, on lets sound through), stereo sides on different controls, or one "
                                     "control value on two fields");

// ---- Reading and setting fields ------------------------------------------------

constexpr unsigned FieldValue(const RegisterField& field, std::uint8_t byte) { return (byte >> field.shift) & field.mask; }
constexpr std::uint8_t WithFieldValue(const RegisterField& field, std::uint8_t byte, unsigned value)
{
    const unsigned cleared = byte & ~(unsigned(field.mask) << field.shift);
    return static_cast<std::uint8_t>(cleared | (value & field.mask) << field.shift);
}
constexpr int TenthsDb(const RegisterField& field, unsigned value) { return field.zeroTenthsDb + field.stepTenthsDb * int(value); }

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
