// The field table's map onto the kernel driver's mixer controls: register
// bytes to control values and back, every field, the bits no field covers.

#include <gtest/gtest.h>

#include <string>

#include "codec/driver_maps.h"

namespace {

const AlsaRegister& MapOf(std::uint8_t reg)
{
    for (const AlsaRegister& row : BaseSetFields)
        if (row.reg == reg) return row;
    ADD_FAILURE() << "I" << int(reg) << " is not mapped";
    return BaseSetFields[0];
}

// The values the driver's controls show for a register byte, in the order
// of the register's fields, as the driver's get callbacks compute them.
struct ByteCase {
    const char* name;
    std::uint8_t reg;
    std::uint8_t byte;
    unsigned values[kAlsaMaxFields];
};

const ByteCase ByteCases[] = {
    // PCM: volume 63 - level, switch on while bit 7 is clear
    {"DacLoudestOn", kRegDacLeft, 0x00, {63, 1}},
    {"DacMinus12dBMuted", kRegDacRight, 0x88, {55, 0}},
    {"DacBit6IsNoField", kRegDacLeft, 0x7F, {0, 1}},
    // Aux 0 and 1, Line: volume 31 - level, switch on while bit 7 is clear
    {"Aux1Unity", kRegAux1Left, 0x08, {23, 1}},
    {"Aux1BottomMuted", kRegAux1Right, 0x9F, {0, 0}},
    {"Aux2Top", kRegAux2Left, 0x00, {31, 1}},
    {"Aux2ReservedBitsIgnored", kRegAux2Right, 0xE1, {30, 0}},
    {"LineBottom", kRegLineLeft, 0x1F, {0, 1}},
    {"LineMutedTop", kRegLineRight, 0x80, {31, 0}},
    // Capture: source item = bits 7-6, volume = gain, boost = bit 5
    {"AdcMixBoostedGain5", kRegAdcLeft, 0xE5, {3, 5, 1}},
    {"AdcAuxNoGain", kRegAdcRight, 0x40, {1, 0, 0}},
    {"AdcMicTopGainBit4IsNoField", kRegAdcLeft, 0x9F, {2, 15, 0}},
    // Loopback: volume 63 - level in bits 7-2, switch = bit 0
    {"LoopbackBottomOn", kRegLoopback, 0xFD, {0, 1}},
    {"LoopbackOneStepOff", kRegLoopback, 0x06, {62, 0}},
    // Beep volume 15 - level, bypass = bit 5, mono output on while bit 6 is clear, beep on while bit 7 is clear
    {"MonoAllMutedBottom", kRegMono, 0xCF, {0, 0, 0, 0}},
    {"MonoBypassTopAllOn", kRegMono, 0x20, {15, 1, 1, 1}},
    {"MonoOutputMutedOnly", kRegMono, 0x5A, {5, 0, 0, 1}},
};

class DriverControlValues : public ::testing::TestWithParam<ByteCase> {};

TEST_P(DriverControlValues, FollowTheDriversRules)
{
    const ByteCase& c = GetParam();
    const AlsaRegister& map = MapOf(c.reg);
    for (int f = 0; f < map.fieldCount; ++f)
        EXPECT_EQ(AlsaControlValue(map.fields[f], c.byte), c.values[f]) << map.fields[f].control;
}

// From the control values back: the fields come out as in the byte, the
// bits no field covers as in the byte written over.
TEST_P(DriverControlValues, SetTheFieldsAndKeepTheOtherBits)
{
    const ByteCase& c = GetParam();
    const AlsaRegister& map = MapOf(c.reg);
    const std::uint8_t covered = AlsaFieldBits(map);
    for (const std::uint8_t keep : {std::uint8_t{0x00}, std::uint8_t{0xFF}, static_cast<std::uint8_t>(~c.byte)}) {
        std::uint8_t byte = keep;
        for (int f = 0; f < map.fieldCount; ++f) byte = AlsaWithControlValue(map.fields[f], byte, c.values[f]);
        EXPECT_EQ(byte, (c.byte & covered) | (keep & ~covered)) << "over 0x" << std::hex << int(keep);
    }
}

INSTANTIATE_TEST_SUITE_P(Codec, DriverControlValues, ::testing::ValuesIn(ByteCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Every byte of every register survives the way through its controls, and
// each field's control has the field's range.
TEST(DriverControlMap, EveryByteRoundTripsThroughItsControls)
{
    for (const AlsaRegister& map : BaseSetFields) {
        const std::uint8_t covered = AlsaFieldBits(map);
        for (unsigned byte = 0; byte < 256; ++byte) {
            std::uint8_t rebuilt = static_cast<std::uint8_t>(~byte);
            for (int f = 0; f < map.fieldCount; ++f) {
                const AlsaField& field = map.fields[f];
                const unsigned value = AlsaControlValue(field, static_cast<std::uint8_t>(byte));
                ASSERT_LE(value, field.mask) << field.control;
                rebuilt = AlsaWithControlValue(field, rebuilt, value);
            }
            ASSERT_EQ(rebuilt, (byte & covered) | (~byte & ~covered & 0xFF))
                << "I" << int(map.reg) << " 0x" << std::hex << byte;
        }
    }
}

// The bits no field covers: the reserved ones of each register.
TEST(DriverControlMap, CoversEveryBitButTheReservedOnes)
{
    // clang-format off
    const struct {
        std::uint8_t reg;
        std::uint8_t uncovered;
    } cases[] = {
        {kRegAdcLeft, 0x10},  {kRegAux1Left, 0x60}, {kRegAux2Right, 0x60}, {kRegDacLeft, 0x40},
        {kRegLoopback, 0x02}, {kRegLineRight, 0x60}, {kRegMono, 0x10},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(AlsaFieldBits(MapOf(c.reg)), static_cast<std::uint8_t>(~c.uncovered)) << int(c.reg);
}

// A value beyond the control's range sets the field's own bits only.
TEST(DriverControlMap, AnOutOfRangeValueStaysInItsField)
{
    const AlsaRegister& dac = MapOf(kRegDacLeft);
    EXPECT_EQ(AlsaWithControlValue(dac.fields[0], 0x80, 64 + 63), 0x80);  // 63 of the field's six bits: level 0
    const AlsaRegister& adc = MapOf(kRegAdcLeft);
    EXPECT_EQ(AlsaWithControlValue(adc.fields[0], 0x2F, 5), 0x6F);  // item 5 cut to 1: Aux
}

// Fields of the drivers whose names and registers differ from the base set:
// each maps to the control the facts give, on its side, or carries the reason.
TEST(DriverMaps, EachFieldHasTheDriversOwnControlOrItsReason)
{
    const struct {
        const char* name;
        const std::array<AlsaRegister, kManagedRegisterCount>& map;
        std::uint8_t reg;
        std::uint8_t shift;
        const char* control;  // null: none
        unsigned index;
        AlsaChannel channel;
        const char* reason;  // where none
    } cases[] = {
        {"CS4236B names I2 Line", Cs4236bFields, kRegAux1Left, 0, "Line Volume", 0, AlsaChannel::Left, nullptr},
        {"CS4236B names I19 Synth", Cs4236bFields, kRegLineRight, 7, "Synth Playback Switch", 0, AlsaChannel::Right,
         nullptr},
        {"CS4236B's mono output: the left of a control across kinds", Cs4236bFields, kRegMono, 6,
         "Mono Output Playback Switch", 0, AlsaChannel::Left, nullptr},
        {"CS4236B's loopback level: the left of I13/X10", Cs4236bFields, kRegLoopback, 2,
         "Loopback Digital Playback Volume", 0, AlsaChannel::Left, nullptr},
        {"CS4236B has no source", Cs4236bFields, kRegAdcRight, 6, nullptr, 0, AlsaChannel::Right,
         "no control sets bits 6-7 (the source): bit 7 is `Analog Loopback Capture Switch`, bit 6 has none"},
        {"CS4235's Synth at index 1", Cs4235Fields, kRegLineLeft, 0, "Synth Volume", 1, AlsaChannel::Left, nullptr},
        {"CS4235's capture gain elsewhere", Cs4235Fields, kRegAdcLeft, 0, nullptr, 0, AlsaChannel::Left,
         "`Capture Volume` sets X4/X5 bits 5-6 on this chip, not bits 0-3"},
        {"GUS MAX names I2 Synth", GusMaxFields, kRegAux1Right, 0, "Synth Playback Volume", 0, AlsaChannel::Right,
         nullptr},
        {"OPL3-SA2 names I4 FM", Opl3Sa2Fields, kRegAux2Left, 7, "FM Playback Switch", 0, AlsaChannel::Left, nullptr},
        {"SC-6000 names I4 CD", Sc6000Fields, kRegAux2Right, 0, "CD Playback Volume", 0, AlsaChannel::Right, nullptr},
        {"CMI8330's FM is AUX2", Cmi8330Fields, kRegAux2Left, 0, "FM Playback Volume", 0, AlsaChannel::Left, nullptr},
        {"OPTi 93x's line volume is short", Opti93xFields, kRegLineLeft, 0, nullptr, 0, AlsaChannel::Left,
         "`Line Playback Volume` sets bits 0-3 only"},
        {"OPTi 93x's line switch fits", Opti93xFields, kRegLineLeft, 7, "Line Playback Switch", 0, AlsaChannel::Left,
         nullptr},
        {"the AD1848 class has no Mono", Ad1848ClassFields, kRegMono, 5, nullptr, 0, AlsaChannel::Mono,
         "the driver adds no control for it (the library adds B0-B10 only on this class)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AlsaField* found = nullptr;
        for (const AlsaRegister& row : c.map)
            for (int f = 0; f < row.fieldCount; ++f)
                if (row.reg == c.reg && row.fields[f].shift == c.shift) found = &row.fields[f];
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->control ? std::string(found->control) : "", c.control ? c.control : "");
        EXPECT_EQ(found->channel, c.channel);
        if (c.control) {
            EXPECT_EQ(found->index, c.index);
        } else {
            ASSERT_NE(found->uncovered, nullptr);
            EXPECT_STREQ(found->uncovered, c.reason);
        }
    }
}

}  // namespace
