#pragma once

#include <array>
#include <string_view>

#include "codec/register_fields.h"
#include "platform/ports/alsa.h"

// The kernel's drivers of the family and, for each (and each chip where one
// driver serves several), its controls on the managed registers as the
// kernel encodes them. A field of ours maps only to a control that sets
// exactly its register's bits, with its mask and ALSA's direction (more is
// louder, on lets sound through), on the register's side; a field no control
// sets so has the reason, naming what the nearest control really sets. The
// field rows (register_fields.h) stay the one source of what the bits are:
// each map below is checked against them where it compiles.

// A control as the driver's table row gives it; X registers (the CS4236B's
// extended ones) as kExtended + n; a one-channel control's right is kNoRegister.
constexpr std::uint8_t kExtended = 32;
constexpr std::uint8_t X(int n) { return static_cast<std::uint8_t>(kExtended + n); }
constexpr std::uint8_t kNoRegister = 0xFF;

struct KernelControl {
    const char* name;
    std::uint8_t index;
    std::uint8_t leftReg, rightReg;
    std::uint8_t leftShift, rightShift;
    std::uint8_t mask;
    bool inverted;    // the register holds mask - value
    bool enumerated;  // an enumeration: item i is the field's value i
};

constexpr KernelControl Double(const char* name, std::uint8_t index, std::uint8_t left, std::uint8_t right,
                               std::uint8_t shift, std::uint8_t mask, bool inverted)
{
    return {name, index, left, right, shift, shift, mask, inverted, false};
}
constexpr KernelControl Single(const char* name, std::uint8_t index, std::uint8_t reg, std::uint8_t shift,
                               std::uint8_t mask, bool inverted)
{
    return {name, index, reg, kNoRegister, shift, shift, mask, inverted, false};
}
constexpr bool kInv = true, kNoInv = false;

// Fields no control sets: the bits (whole fields) of one register or of a
// stereo pair, and why, after "I2 on <map>: ".
struct NoControl {
    std::uint8_t left, right;  // right: kNoRegister for one register
    std::uint8_t bits;
    const char* reason;
};

struct DriverMap {
    const char* name;  // "CS4236B", as the reasons name the chip
    const KernelControl* controls;
    int controlCount;
    const NoControl* none;
    int noneCount;
};

template <std::size_t N>
using KernelControls = std::array<KernelControl, N>;

template <std::size_t N, std::size_t M>
constexpr DriverMap Map(const char* name, const KernelControls<N>& controls, const NoControl (&none)[M])
{
    return {name, controls.data(), int(N), none, int(M)};
}
template <std::size_t N>
constexpr DriverMap Map(const char* name, const KernelControls<N>& controls)
{
    return {name, controls.data(), int(N), nullptr, 0};
}
template <std::size_t N, std::size_t M>
constexpr DriverMap Map(const char* name, const KernelControl (&controls)[N], const NoControl (&none)[M])
{
    return {name, controls, int(N), none, int(M)};
}
template <std::size_t N>
constexpr DriverMap Map(const char* name, const KernelControl (&controls)[N])
{
    return {name, controls, int(N), nullptr, 0};
}

// ---- The maps, from the kernel's tables -------------------------------------------

// The WSS library's own set (B0-B16): snd-cs4231, snd-ad1848 on a CS4231,
// snd-cs4236 on a CS4232 or CS4236, the Aztech, miro, OPTi 92x, SoundScape and
// WaveFront drivers.
constexpr KernelControl BaseSetControls[] = {
    Double("PCM Playback Switch", 0, kRegDacLeft, kRegDacRight, 7, 1, kInv),
    Double("PCM Playback Volume", 0, kRegDacLeft, kRegDacRight, 0, 63, kInv),
    Double("Aux Playback Switch", 0, kRegAux1Left, kRegAux1Right, 7, 1, kInv),
    Double("Aux Playback Volume", 0, kRegAux1Left, kRegAux1Right, 0, 31, kInv),
    Double("Aux Playback Switch", 1, kRegAux2Left, kRegAux2Right, 7, 1, kInv),
    Double("Aux Playback Volume", 1, kRegAux2Left, kRegAux2Right, 0, 31, kInv),
    Double("Capture Volume", 0, kRegAdcLeft, kRegAdcRight, 0, 15, kNoInv),
    {"Capture Source", 0, kRegAdcLeft, kRegAdcRight, 6, 6, 3, kNoInv, true},
    Double("Mic Boost (+20dB)", 0, kRegAdcLeft, kRegAdcRight, 5, 1, kNoInv),
    Single("Loopback Capture Switch", 0, kRegLoopback, 0, 1, kNoInv),
    Single("Loopback Capture Volume", 0, kRegLoopback, 2, 63, kInv),
    Double("Line Playback Switch", 0, kRegLineLeft, kRegLineRight, 7, 1, kInv),
    Double("Line Playback Volume", 0, kRegLineLeft, kRegLineRight, 0, 31, kInv),
    Single("Beep Playback Switch", 0, kRegMono, 7, 1, kInv),
    Single("Beep Playback Volume", 0, kRegMono, 0, 15, kInv),
    Single("Mono Output Playback Switch", 0, kRegMono, 6, 1, kInv),
    Single("Beep Bypass Playback Switch", 0, kRegMono, 5, 1, kNoInv),
};
constexpr DriverMap BaseSetMap = Map("the base set", BaseSetControls);

// The AD1848 class (AD1847, AD1848, CS4248, and a chip taken for a CMI8330,
// as QEMU's is): the library adds B0-B10 only.
constexpr int kAd1848ClassControls = 11;
constexpr KernelControls<kAd1848ClassControls> Ad1848ClassControls = [] {
    KernelControls<kAd1848ClassControls> first{};
    for (int c = 0; c < kAd1848ClassControls; ++c) first[std::size_t(c)] = BaseSetControls[c];
    return first;
}();
constexpr NoControl Ad1848ClassNone[] = {
    {kRegLineLeft, kRegLineRight, 0x9F,
     "the driver adds no control for it (the library adds B0-B10 only on this class)"},
    {kRegMono, kNoRegister, 0xEF, "the driver adds no control for it (the library adds B0-B10 only on this class)"},
};
constexpr DriverMap Ad1848ClassMap = Map("the AD1848 class", Ad1848ClassControls, Ad1848ClassNone);

// The base set with the drivers' own names for the two AUX inputs: the
// switch and the volume of I2/I3, then of I4/I5.
struct AuxNames {
    const char* aux1Switch;
    const char* aux1Volume;
    const char* aux2Switch;
    const char* aux2Volume;
};
constexpr KernelControls<std::size(BaseSetControls)> Renamed(AuxNames names)
{
    KernelControls<std::size(BaseSetControls)> renamed{};
    for (std::size_t c = 0; c < renamed.size(); ++c) {
        renamed[c] = BaseSetControls[c];
        const bool isSwitch = renamed[c].mask == 1;
        if (renamed[c].leftReg == kRegAux1Left) renamed[c].name = isSwitch ? names.aux1Switch : names.aux1Volume;
        if (renamed[c].leftReg == kRegAux2Left) renamed[c].name = isSwitch ? names.aux2Switch : names.aux2Volume;
        if (renamed[c].leftReg == kRegAux1Left || renamed[c].leftReg == kRegAux2Left) renamed[c].index = 0;
    }
    return renamed;
}

// GUS MAX and InterWave: I2/I3 named Synth, I4/I5 CD.
constexpr auto GusMaxControls =
    Renamed({"Synth Playback Switch", "Synth Playback Volume", "CD Playback Switch", "CD Playback Volume"});
constexpr DriverMap GusMaxMap = Map("GUS MAX and InterWave", GusMaxControls);

// OPL3-SA2/3: I2/I3 named CD, I4/I5 FM.
constexpr auto Opl3Sa2Controls =
    Renamed({"CD Playback Switch", "CD Playback Volume", "FM Playback Switch", "FM Playback Volume"});
constexpr DriverMap Opl3Sa2Map = Map("OPL3-SA2", Opl3Sa2Controls);

// SC-6000: I2/I3 named FM, I4/I5 CD.
constexpr auto Sc6000Controls =
    Renamed({"FM Playback Switch", "FM Playback Volume", "CD Playback Switch", "CD Playback Volume"});
constexpr DriverMap Sc6000Map = Map("SC-6000", Sc6000Controls);

// CS4236B, CS4237B, CS4238B (snd-cs4236 in MODE 3): I2/I3 is Line, I4/I5 CD,
// I18/I19 Synth; the loopback's level and two mono switches span I and X
// registers; no capture source.
constexpr KernelControl Cs4236bControls[] = {
    Double("PCM Playback Switch", 0, kRegDacLeft, kRegDacRight, 7, 1, kInv),
    Double("PCM Playback Volume", 0, kRegDacLeft, kRegDacRight, 0, 63, kInv),
    Double("Line Playback Switch", 0, kRegAux1Left, kRegAux1Right, 7, 1, kInv),
    Double("Line Volume", 0, kRegAux1Left, kRegAux1Right, 0, 31, kInv),
    Double("CD Playback Switch", 0, kRegAux2Left, kRegAux2Right, 7, 1, kInv),
    Double("CD Volume", 0, kRegAux2Left, kRegAux2Right, 0, 31, kInv),
    Double("Synth Playback Switch", 0, kRegLineLeft, kRegLineRight, 7, 1, kInv),
    Double("Synth Volume", 0, kRegLineLeft, kRegLineRight, 0, 31, kInv),
    Double("Capture Volume", 0, kRegAdcLeft, kRegAdcRight, 0, 15, kNoInv),
    Single("Loopback Digital Playback Switch", 0, kRegLoopback, 0, 1, kNoInv),
    {"Loopback Digital Playback Volume", 0, kRegLoopback, X(10), 2, 0, 63, kInv, false},
    {"Beep Playback Switch", 0, kRegMono, X(4), 7, 7, 1, kInv, false},
    Single("Beep Playback Volume", 0, kRegMono, 0, 15, kInv),
    {"Mono Output Playback Switch", 0, kRegMono, X(5), 6, 7, 1, kInv, false},
    Single("Beep Bypass Playback Switch", 0, kRegMono, 5, 1, kNoInv),
};
constexpr NoControl Cs4236bNone[] = {
    {kRegAdcLeft, kRegAdcRight, 0xC0,
     "no control sets bits 6-7 (the source): bit 7 is `Analog Loopback Capture Switch`, bit 6 has none"},
    {kRegAdcLeft, kRegAdcRight, 0x20, "no control sets bit 5 (the +20dB boost): the driver's mic boost is on X2/X3"},
};
constexpr DriverMap Cs4236bMap = Map("CS4236B", Cs4236bControls, Cs4236bNone);

// CS4235, CS4239: the inputs' controls at index 1, the ADC's on X registers,
// no loopback; `PCM Capture Switch` writes I24 by a fault in the kernel and
// is never used.
constexpr KernelControl Cs4235Controls[] = {
    Double("PCM Playback Switch", 0, kRegDacLeft, kRegDacRight, 7, 1, kInv),
    Double("PCM Volume", 0, kRegDacLeft, kRegDacRight, 0, 63, kInv),
    Double("Line Playback Switch", 0, kRegAux1Left, kRegAux1Right, 7, 1, kInv),
    Double("Line Volume", 0, kRegAux1Left, kRegAux1Right, 0, 31, kInv),
    Double("CD Playback Switch", 1, kRegAux2Left, kRegAux2Right, 7, 1, kInv),
    Double("CD Volume", 1, kRegAux2Left, kRegAux2Right, 0, 31, kInv),
    Double("Synth Playback Switch", 1, kRegLineLeft, kRegLineRight, 7, 1, kInv),
    Double("Synth Volume", 1, kRegLineLeft, kRegLineRight, 0, 31, kInv),
    {"Beep Playback Switch", 0, kRegMono, X(4), 7, 7, 1, kInv, false},
    Single("Beep Playback Volume", 0, kRegMono, 0, 15, kInv),
};
constexpr NoControl Cs4235None[] = {
    {kRegAdcLeft, kRegAdcRight, 0xC0,
     "no control sets bits 6-7 (the source): bit 7 is `Analog Loopback Switch`, bit 6 has none"},
    {kRegAdcLeft, kRegAdcRight, 0x0F, "`Capture Volume` sets X4/X5 bits 5-6 on this chip, not bits 0-3"},
    {kRegAdcLeft, kRegAdcRight, 0x20, "`Mic Boost (+20dB)` sets X2 bit 5 on this chip (one channel), not bit 5"},
    {kRegLoopback, kNoRegister, 0xFD, "the driver has no loopback control on this chip"},
    {kRegMono, kNoRegister, 0x20, "no control sets bit 5 (the bypass)"},
    {kRegMono, kNoRegister, 0x40, "no control sets bit 6 (the mono output mute)"},
};
constexpr DriverMap Cs4235Map = Map("CS4235", Cs4235Controls, Cs4235None);

// CMI8330 (snd-cmi8330): its own mixer on I16-I26; of the codec's registers
// only the DAC and I4/I5 (FM) keep their meaning.
constexpr KernelControl Cmi8330Controls[] = {
    Double("PCM Playback Switch", 0, kRegDacLeft, kRegDacRight, 7, 1, kInv),
    Double("PCM Playback Volume", 0, kRegDacLeft, kRegDacRight, 0, 63, kInv),
    Double("FM Playback Switch", 0, kRegAux2Left, kRegAux2Right, 7, 1, kInv),
    Double("FM Playback Volume", 0, kRegAux2Left, kRegAux2Right, 0, 31, kInv),
};
constexpr const char* kCmi8330Own =
    "the CMI8330 keeps its own mixer on I16-I26; no control sets this register in the codec's sense";
constexpr NoControl Cmi8330None[] = {
    {kRegAdcLeft, kRegAdcRight, 0xEF, kCmi8330Own},    // ADC
    {kRegAux1Left, kRegAux1Right, 0x9F, kCmi8330Own},  // AUX1
    {kRegLoopback, kNoRegister, 0xFD, kCmi8330Own},    // Loopback
    {kRegLineLeft, kRegLineRight, 0x9F, kCmi8330Own},  // Line
    {kRegMono, kNoRegister, 0xEF, kCmi8330Own},        // Mono
};
constexpr DriverMap Cmi8330Map = Map("CMI8330", Cmi8330Controls, Cmi8330None);

// OPTi 93x (snd-opti93x): its own shapes; only the mutes and the ADC match.
constexpr KernelControl Opti93xControls[] = {
    Double("PCM Playback Switch", 0, kRegDacLeft, kRegDacRight, 7, 1, kInv),
    Double("CD Playback Switch", 0, kRegAux1Left, kRegAux1Right, 7, 1, kInv),
    Double("FM Playback Switch", 0, kRegAux2Left, kRegAux2Right, 7, 1, kInv),
    Double("Capture Volume", 0, kRegAdcLeft, kRegAdcRight, 0, 15, kNoInv),
    {"Capture Source", 0, kRegAdcLeft, kRegAdcRight, 6, 6, 3, kNoInv, true},
    Double("Mic Boost (+20dB)", 0, kRegAdcLeft, kRegAdcRight, 5, 1, kNoInv),
    Double("Line Playback Switch", 0, kRegLineLeft, kRegLineRight, 7, 1, kInv),
};
constexpr NoControl Opti93xNone[] = {
    {kRegDacLeft, kRegDacRight, 0x3F, "`PCM Playback Volume` sets bits 0-4 only"},
    {kRegAux1Left, kRegAux1Right, 0x1F, "`CD Playback Volume` sets bits 1-4 only"},
    {kRegAux2Left, kRegAux2Right, 0x1F, "`FM Playback Volume` sets bits 1-4 only"},
    {kRegLineLeft, kRegLineRight, 0x1F, "`Line Playback Volume` sets bits 0-3 only"},
    {kRegLoopback, kNoRegister, 0xFD, "the driver has no loopback control"},
    {kRegMono, kNoRegister, 0xEF, "the driver has no control on I26"},
};
constexpr DriverMap Opti93xMap = Map("OPTi 93x", Opti93xControls, Opti93xNone);

constexpr const DriverMap* AllDriverMaps[] = {&BaseSetMap, &Ad1848ClassMap, &GusMaxMap,  &Opl3Sa2Map, &Sc6000Map,
                                              &Cs4236bMap, &Cs4235Map,      &Cmi8330Map, &Opti93xMap};

// ---- From a map to the fields' controls ------------------------------------------

// ALSA's direction for a field: an attenuation and a mute bit are inverted.
constexpr bool LouderIsLess(const RegisterField& field)
{
    return field.role == FieldRole::Mute || (field.role == FieldRole::Level && field.stepTenthsDb < 0);
}

constexpr AlsaChannel ChannelOfSide(Side side)
{
    return side == Side::Left ? AlsaChannel::Left : side == Side::Right ? AlsaChannel::Right : AlsaChannel::Mono;
}

constexpr Side SideOf(std::uint8_t reg)
{
    for (const ManagedRegister& row : ManagedRegisters)
        if (row.reg == reg) return row.side;
    return Side::Single;
}

constexpr unsigned FieldBits(const RegisterField& field) { return unsigned(field.mask) << field.shift; }

// Whether the control's channel on `reg` sets exactly the field, in ALSA's
// direction and of the field's type, on the register's side; the channel it
// does it on. A one-register group's field may be one side of a control
// whose other side is an X register (the CS4236B's mono switches).
constexpr bool SetsField(const KernelControl& control, std::uint8_t reg, const RegisterField& field,
                         AlsaChannel* channel)
{
    const bool kind = control.enumerated == (field.role == FieldRole::Source) && control.mask == field.mask &&
                      control.inverted == LouderIsLess(field);
    if (!kind) return false;
    const bool single = control.rightReg == kNoRegister;
    const Side side = SideOf(reg);
    if (control.leftReg == reg && control.leftShift == field.shift) {
        *channel = single ? AlsaChannel::Mono : AlsaChannel::Left;
        return single ? side == Side::Single
                      : side == Side::Left || (side == Side::Single && control.rightReg >= kExtended);
    }
    if (!single && control.rightReg == reg && control.rightShift == field.shift) {
        *channel = AlsaChannel::Right;
        return side == Side::Right || (side == Side::Single && control.leftReg >= kExtended);
    }
    return false;
}

constexpr int ControlsSetting(const DriverMap& map, std::uint8_t reg, const RegisterField& field, int* found)
{
    int count = 0;
    for (int c = 0; c < map.controlCount; ++c) {
        AlsaChannel channel{};
        if (SetsField(map.controls[c], reg, field, &channel)) {
            *found = c;
            ++count;
        }
    }
    return count;
}

constexpr int ReasonsFor(const DriverMap& map, std::uint8_t reg, const RegisterField& field, int* found)
{
    int count = 0;
    for (int n = 0; n < map.noneCount; ++n) {
        const NoControl& none = map.none[n];
        if ((none.left == reg || none.right == reg) && (none.bits & FieldBits(field)) == FieldBits(field)) {
            *found = n;
            ++count;
        }
    }
    return count;
}

// The fields' controls as the ALSA access layer takes them, in
// ManagedRegisters' order.
constexpr std::array<AlsaRegister, kManagedRegisterCount> MapFields(const DriverMap& map)
{
    std::array<AlsaRegister, kManagedRegisterCount> out{};
    for (int i = 0; i < kManagedRegisterCount; ++i) {
        const std::uint8_t reg = ManagedRegisters[i].reg;
        const KindLayout& layout = LayoutOf(KindOfRegister(reg));
        out[i].reg = reg;
        out[i].fieldCount = static_cast<std::uint8_t>(layout.fieldCount);
        for (int f = 0; f < layout.fieldCount; ++f) {
            const RegisterField& field = layout.fields[f];
            AlsaField& made = out[i].fields[f];
            made = {field.shift,
                    field.mask,
                    ControlTypeOf(field.role),
                    LouderIsLess(field),
                    nullptr,
                    0,
                    ChannelOfSide(ManagedRegisters[i].side),
                    nullptr};
            int control = -1, reason = -1;
            if (ControlsSetting(map, reg, field, &control) == 1) {
                made.control = map.controls[control].name;
                made.index = map.controls[control].index;
                SetsField(map.controls[control], reg, field, &made.channel);
            } else if (ReasonsFor(map, reg, field, &reason) == 1) {
                made.uncovered = map.none[reason].reason;
            }
        }
    }
    return out;
}

// ---- The maps against the field rows ---------------------------------------------

// Each check holds for every map; a static_assert below says in words which fails.
template <typename Check>
constexpr bool EveryField(Check check)
{
    for (const DriverMap* map : AllDriverMaps)
        for (const ManagedRegister& row : ManagedRegisters) {
            const KindLayout& layout = LayoutOf(KindOfRegister(row.reg));
            for (int f = 0; f < layout.fieldCount; ++f) {
                int found = -1;
                const int controls = ControlsSetting(*map, row.reg, layout.fields[f], &found);
                const int reasons = ReasonsFor(*map, row.reg, layout.fields[f], &found);
                if (!check(controls, reasons)) return false;
            }
        }
    return true;
}
static_assert(EveryField([](int controls, int reasons) { return controls + reasons >= 1; }),
              "a driver map leaves a field with neither the control that sets it nor the reason none does");
static_assert(EveryField([](int controls, int reasons) { return controls + reasons <= 1; }),
              "a driver map gives a field two controls, two reasons, or a control and a reason");

// A control that sets no field exactly has no place in a map: the reason of
// the field it comes nearest names it instead.
constexpr bool EveryControlSetsAField()
{
    for (const DriverMap* map : AllDriverMaps)
        for (int c = 0; c < map->controlCount; ++c) {
            bool sets = false;
            for (const ManagedRegister& row : ManagedRegisters) {
                const KindLayout& layout = LayoutOf(KindOfRegister(row.reg));
                for (int f = 0; f < layout.fieldCount; ++f) {
                    AlsaChannel channel{};
                    sets = sets || SetsField(map->controls[c], row.reg, layout.fields[f], &channel);
                }
            }
            if (!sets) return false;
        }
    return true;
}
static_assert(EveryControlSetsAField(),
              "a driver map lists a control that sets no field exactly (its register, bits, "
              "mask, direction, type and side): leave it out, and name it in the field's reason");

// A reason covers whole fields of managed registers, each of them a field no control sets.
constexpr bool ReasonsAreOfWholeFields()
{
    for (const DriverMap* map : AllDriverMaps)
        for (int n = 0; n < map->noneCount; ++n) {
            const NoControl& none = map->none[n];
            for (const std::uint8_t reg : {none.left, none.right}) {
                if (reg == kNoRegister) continue;
                if (!RegisterCopy::IsManaged(reg)) return false;
                const KindLayout& layout = LayoutOf(KindOfRegister(reg));
                unsigned covered = 0;
                for (int f = 0; f < layout.fieldCount; ++f)
                    if ((none.bits & FieldBits(layout.fields[f])) == FieldBits(layout.fields[f]))
                        covered |= FieldBits(layout.fields[f]);
                if (covered != none.bits) return false;
            }
        }
    return true;
}
static_assert(ReasonsAreOfWholeFields(),
              "a driver map's reason names bits that are not whole fields of a managed register");

// No value of one control sets two fields (the cross-kind controls set one:
// their other side is an X register).
constexpr bool NoControlSetsTwoFieldsOnOneChannel()
{
    for (const DriverMap* map : AllDriverMaps) {
        const auto fields = MapFields(*map);
        for (std::size_t a = 0; a < fields.size(); ++a)
            for (int f = 0; f < fields[a].fieldCount; ++f)
                for (std::size_t b = 0; b < fields.size(); ++b)
                    for (int g = 0; g < fields[b].fieldCount; ++g) {
                        const AlsaField& x = fields[a].fields[f];
                        const AlsaField& y = fields[b].fields[g];
                        if ((a != b || f != g) && x.control && y.control && std::string_view(x.control) == y.control &&
                            x.index == y.index && x.channel == y.channel)
                            return false;
                    }
    }
    return true;
}
static_assert(NoControlSetsTwoFieldsOnOneChannel(), "a driver map sets two fields with one value of one control");

// ---- The kernel's modules --------------------------------------------------------

constexpr auto BaseSetFields = MapFields(BaseSetMap);
constexpr auto Ad1848ClassFields = MapFields(Ad1848ClassMap);
constexpr auto GusMaxFields = MapFields(GusMaxMap);
constexpr auto Opl3Sa2Fields = MapFields(Opl3Sa2Map);
constexpr auto Sc6000Fields = MapFields(Sc6000Map);
constexpr auto Cs4236bFields = MapFields(Cs4236bMap);
constexpr auto Cs4235Fields = MapFields(Cs4235Map);
constexpr auto Cmi8330Fields = MapFields(Cmi8330Map);
constexpr auto Opti93xFields = MapFields(Opti93xMap);

constexpr const char* kAd1848ClassChips = "AD1847|AD1848|CS4248|CMI8330/C3D";

// Within a driver, the chip chooses; the last row takes any chip.
constexpr AlsaChipMap WssChips[] = {{kAd1848ClassChips, Ad1848ClassMap.name, Ad1848ClassFields.data()},
                                    {"", BaseSetMap.name, BaseSetFields.data()}};
constexpr AlsaChipMap Cs4236Chips[] = {{"CS4236B|CS4237B|CS4238B", Cs4236bMap.name, Cs4236bFields.data()},
                                       {"CS4235|CS4239", Cs4235Map.name, Cs4235Fields.data()},
                                       {kAd1848ClassChips, Ad1848ClassMap.name, Ad1848ClassFields.data()},
                                       {"", BaseSetMap.name, BaseSetFields.data()}};
constexpr AlsaChipMap GusMaxChips[] = {{"", GusMaxMap.name, GusMaxFields.data()}};
constexpr AlsaChipMap Opl3Sa2Chips[] = {{"", Opl3Sa2Map.name, Opl3Sa2Fields.data()}};
constexpr AlsaChipMap Sc6000Chips[] = {{"", Sc6000Map.name, Sc6000Fields.data()}};
constexpr AlsaChipMap Cmi8330Chips[] = {{"", Cmi8330Map.name, Cmi8330Fields.data()}};
constexpr AlsaChipMap Opti93xChips[] = {{"", Opti93xMap.name, Opti93xFields.data()}};

template <std::size_t N>
constexpr AlsaDriver Module(const char* module, const char* driverNames, const char* cardIds, const char* longNameStart,
                            AlsaBaseRule rule, std::uint16_t offset, const AlsaChipMap (&chips)[N])
{
    return {module, driverNames, cardIds, longNameStart, rule, offset, nullptr, 0, -1, chips, int(N)};
}

// Every module of the family that Debian's 686 kernel ships: how its card
// names itself and where its long name puts the codec. A card is told by the
// module bound to it; a card without a device (a plugin) by its driver id,
// in this order (snd-cmi8330's id is also snd-cs4236's name for QEMU's chip:
// its long name tells them apart).
constexpr AlsaDriver KernelDrivers[] = {
    Module("snd-cs4231", "cs4231", "CS4231", "", AlsaBaseRule::LastAt, 0, WssChips),
    Module("snd-ad1848", "ad1848", "AD1848", "", AlsaBaseRule::LastAt, 0, WssChips),
    Module("snd-cmi8330", "cmi8330", "CMI8330/C3D|CMI8329", "C-Media ", AlsaBaseRule::LastAt, 0, Cmi8330Chips),
    Module("snd-cs4236", "cs4232+|cs4236+",
           "CS4232|CS4232A|CS4236|CS4236B|CS4237B|CS4238B|CS4235|CS4239|CS4231A|AD1847|CS4248|CMI8330/C3D", "",
           AlsaBaseRule::LastAt, 0, Cs4236Chips),
    Module("snd-azt1605", "azt1605", "AZT1605", "", AlsaBaseRule::AfterSlash, 4, WssChips),
    Module("snd-azt2316", "azt2316", "AZT2316", "", AlsaBaseRule::AfterSlash, 4, WssChips),
    Module("snd-azt2320", "azt2320", "AZT2320", "", AlsaBaseRule::LastAt, 0, WssChips),
    Module("snd-sscape", "sscape", "SoundScape", "", AlsaBaseRule::LastAt, 0, WssChips),
    Module("snd-gusmax", "gusmax", "GUS MAX", "", AlsaBaseRule::LastAt, 0x10C, GusMaxChips),
    Module("snd-interwave", "interwave", "AMD InterWave|Dynasonic 3-D", "", AlsaBaseRule::LastAt, 0x10C, GusMaxChips),
    Module("snd-interwave-stb", "interwave-stb", "InterWave STB", "", AlsaBaseRule::LastAt, 0x10C, GusMaxChips),
    Module("snd-miro", "miro", "miro", "", AlsaBaseRule::LastAt, 0, WssChips),
    // The long name gives the OPL3-SA control port: the codec is at the WSS port + 4.
    {"snd-opl3sa2", "opl3sa2", "OPL3SA2", "", AlsaBaseRule::None, 0, "wss_port", 4, 1, Opl3Sa2Chips, 1},
    Module("snd-opti92x-cs4231", "opti92x", "82C924|82C925|82C928|82C929", "", AlsaBaseRule::LastAt, 0, WssChips),
    Module("snd-opti92x-ad1848", "opti92x", "82C924|82C925|82C928|82C929", "", AlsaBaseRule::LastAt, 0, WssChips),
    Module("snd-opti93x", "opti93x", "82C930|82C931|82C933", "", AlsaBaseRule::LastAt, 0, Opti93xChips),
    Module("snd-sc6000", "sc6000", "SC-6000", "", AlsaBaseRule::LastAt, 4, Sc6000Chips),
    Module("snd-wavefront", "wavefront", "Tropez+|WaveFront", "", AlsaBaseRule::PcmAt, 0, WssChips),
};
constexpr int kKernelDriverCount = int(std::size(KernelDrivers));
