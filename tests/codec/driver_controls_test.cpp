// The field table's map onto the kernel driver's mixer controls: register
// bytes to control values and back, every field, the bits no field covers.

#include <gtest/gtest.h>

#include <string>

#include "codec/register_fields.h"

namespace {

const AlsaRegister& MapOf(std::uint8_t reg)
{
    for (const AlsaRegister& row : DriverRegisterMap)
        if (row.reg == reg) return row;
    ADD_FAILURE() << "I" << int(reg) << " is not mapped";
    return DriverRegisterMap[0];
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
    for (const AlsaRegister& map : DriverRegisterMap) {
        const std::uint8_t covered = AlsaFieldBits(map);
        for (unsigned byte = 0; byte < 256; ++byte) {
            std::uint8_t rebuilt = static_cast<std::uint8_t>(~byte);
            for (int f = 0; f < map.fieldCount; ++f) {
                const AlsaField& field = map.fields[f];
                const unsigned value = AlsaControlValue(field, static_cast<std::uint8_t>(byte));
                ASSERT_LE(value, field.mask) << field.control;
                rebuilt = AlsaWithControlValue(field, rebuilt, value);
            }
            ASSERT_EQ(rebuilt, (byte & covered) | (~byte & ~covered & 0xFF)) << "I" << int(map.reg) << " 0x" << std::hex << byte;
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
    for (const auto& c : cases) EXPECT_EQ(AlsaFieldBits(MapOf(c.reg)), static_cast<std::uint8_t>(~c.uncovered)) << int(c.reg);
}

// A value beyond the control's range sets the field's own bits only.
TEST(DriverControlMap, AnOutOfRangeValueStaysInItsField)
{
    const AlsaRegister& dac = MapOf(kRegDacLeft);
    EXPECT_EQ(AlsaWithControlValue(dac.fields[0], 0x80, 64 + 63), 0x80);  // 63 of the field's six bits: level 0
    const AlsaRegister& adc = MapOf(kRegAdcLeft);
    EXPECT_EQ(AlsaWithControlValue(adc.fields[0], 0x2F, 5), 0x6F);  // item 5 cut to 1: Aux
}

}  // namespace
