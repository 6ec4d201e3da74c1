// The field table against the chip's documented steps.

#include <gtest/gtest.h>

#include <string>

#include "codec/register_fields.h"

namespace {

// What a register byte sets, read through the table: the level in dB and
// whether sound goes through.
struct LevelCase {
    const char* name;
    std::uint8_t reg;
    std::uint8_t byte;
    const char* db;  // as the tool prints it
    bool on;
};

const LevelCase LevelCases[] = {
    // DAC: 0 dB at 0, -1.5 dB per step over six bits; bit 7 mutes.
    {"DacTop", kRegDacLeft, 0x00, "0.0 dB", true},
    {"DacOneStep", kRegDacRight, 0x01, "-1.5 dB", true},
    {"DacBottomMuted", kRegDacLeft, 0xBF, "-94.5 dB", false},
    {"DacEightSteps", kRegDacLeft, 0x48, "-12.0 dB", true},  // bit 6 is no part of the level
    // AUX1, AUX2 and Line: +12 dB at 0, -1.5 dB per step over five bits.
    {"Aux1Top", kRegAux1Left, 0x00, "+12.0 dB", true},
    {"Aux1Unity", kRegAux1Right, 0x08, "0.0 dB", true},
    {"Aux2Bottom", kRegAux2Left, 0x1F, "-34.5 dB", true},
    {"Aux2Muted", kRegAux2Right, 0x89, "-1.5 dB", false},
    {"LineBottomMuted", kRegLineLeft, 0x9F, "-34.5 dB", false},
    {"LineUpperBitsIgnored", kRegLineRight, 0x60, "+12.0 dB", true},
    // ADC: 0 dB at 0, +1.5 dB per step over four bits; no mute.
    {"AdcBottom", kRegAdcLeft, 0x00, "0.0 dB", true},
    {"AdcTopWithSourceAndBoost", kRegAdcRight, 0xEF, "+22.5 dB", true},
    {"AdcOneStep", kRegAdcLeft, 0x41, "+1.5 dB", true},
    // Loopback: 0 dB at 0, -1.5 dB per step in bits 7-2; bit 0 enables.
    {"LoopbackTopOff", kRegLoopback, 0x00, "0.0 dB", false},
    {"LoopbackBottomOn", kRegLoopback, 0xFD, "-94.5 dB", true},
    {"LoopbackOneStepOn", kRegLoopback, 0x05, "-1.5 dB", true},
    // Mono input: 0 dB at 0, -3 dB per step over four bits; bit 7 mutes the input.
    {"MonoTop", kRegMono, 0x00, "0.0 dB", true},
    {"MonoBottomMuted", kRegMono, 0x8F, "-45.0 dB", false},
    {"MonoOutputMuteAndBypassAreNoInputMute", kRegMono, 0x61, "-3.0 dB", true},
};

class FieldTable : public ::testing::TestWithParam<LevelCase> {};

TEST_P(FieldTable, GivesTheChipsLevelAndMute)
{
    const LevelCase& c = GetParam();
    const KindLayout& layout = LayoutOf(KindOfRegister(c.reg));
    const RegisterField& level = LevelField(layout);
    char text[kDbTextBytes];
    FormatDb(TenthsDb(level, FieldValue(level, c.byte)), "-", text, sizeof text);
    EXPECT_STREQ(text, c.db);
    EXPECT_EQ(ChannelOn(layout, c.byte), c.on);
}

INSTANTIATE_TEST_SUITE_P(Codec, FieldTable, ::testing::ValuesIn(LevelCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(FieldRows, TheMicBoostIsTwentyDb)
{
    const KindLayout& adc = LayoutOf(RegisterKind::Adc);
    const RegisterField& boost = adc.fields[2];
    EXPECT_STREQ(boost.name, "+20dB");
    EXPECT_EQ(FieldValue(boost, 0x20), 1u);
    EXPECT_EQ(TenthsDb(boost, 1), 200);
}

// Setting a field changes its bits only, and muting goes through the on field.
TEST(FieldRows, SettingAFieldKeepsTheOtherBits)
{
    const KindLayout& mono = LayoutOf(RegisterKind::Mono);
    EXPECT_EQ(WithFieldValue(LevelField(mono), 0xEF, 3), 0xE3);
    EXPECT_EQ(WithChannelOn(mono, 0xEF, true), 0x6F);
    EXPECT_EQ(WithChannelOn(mono, 0x6F, false), 0xEF);
    const KindLayout& loop = LayoutOf(RegisterKind::Loopback);
    EXPECT_EQ(WithFieldValue(LevelField(loop), 0x01, 63), 0xFD);
    EXPECT_EQ(WithChannelOn(loop, 0xFC, true), 0xFD);
    EXPECT_EQ(WithChannelOn(LayoutOf(RegisterKind::Adc), 0x4F, false), 0x4F) << "the ADC has no mute";
}

TEST(FieldRows, FormatsLevelsWithTheGivenMinus)
{
    char text[kDbTextBytes];
    EXPECT_EQ(FormatDb(-945, "\u2212", text, sizeof text), 10);  // bytes
    EXPECT_STREQ(text, "\u221294.5 dB");
    FormatDb(5, "-", text, sizeof text);
    EXPECT_STREQ(text, "+0.5 dB");
}

// A panel passes its locale's separator; a longer one than any locale has is cut.
TEST(FieldRows, FormatsLevelsWithTheGivenDecimalSeparator)
{
    struct Case {
        int tenths;
        const char* point;
        const char* text;
    };
    constexpr Case cases[] = {
        {-15, ",", "\u22121,5 dB"},
        {120, ",", "+12,0 dB"},
        {0, ",", "0,0 dB"},
        {-945, "\u066b", "\u221294\u066b5 dB"},  // Arabic decimal separator, two bytes
        {5, "::::::::", "+0::::5 dB"},
    };
    for (const Case& c : cases) {
        char text[kDbTextBytes];
        FormatDb(c.tenths, "\u2212", text, sizeof text, c.point);
        EXPECT_STREQ(text, c.text) << c.tenths << " " << c.point;
    }
}

}  // namespace
