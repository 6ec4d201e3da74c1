/*
 * Drives the mixer panel's channel strips with simulated keys, clicks and window messages, and
 * compares the register writes, the bytes kept in RegisterShadow, the Lock and Both flags, and
 * what the controls show. One path runs from a user step through a notification to a byte built
 * from the strip; the other runs from a stored byte through a refresh back to the controls.
 * UpdatingControls separates the two, so that a refresh is not taken for user input. Registers,
 * flags and recordings are shared state, so where setup itself causes writes, the records are
 * cleared before the step under test.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QWidget>
#include <string>

#include "codec/mixer_settings.h"
#include "codec/registers.h"
#include "handles/handles.h"
#include "lock/lock_thread.h"
#include "lock/testing.h"
#include "panel/channel_strips.h"
#include "panel/main_layout.h"
#include "platform/ports/ports.h"
#include "resources/ids.h"
#include "tests/panel/panel_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/codec_support.h"

namespace {

// ---- Bytes built from what the user sets -----------------------------------
// Every case starts from register 0 refreshed: sliders at the top, on boxes
// checked, the other boxes clear, source lists on item 0.
struct BuildCase {
    const char* name;
    // Performed in order. A step with a key presses it on that control, with an optional repeat
    // count; a step with an id alone clicks a box.
    std::vector<UserStep> steps;
    std::uint8_t reg;
    // DAC arms count half steps, so arm 5 gives 5 / 2 = 2, and arm 127 switched off gives 0x3F +
    // 0x80 = 0xBF. ADC source 3 with boost and arm 15 gives 0xC0 + 0x20 + 0x0F = 0xEF. Loopback
    // holds its level from bit 2 up and is on when bit 0 is set: 63 * 4 + 1 = 0xFD.
    std::uint8_t byte;  // the last byte written, and the one stored
};

// clang-format off
const BuildCase BuildCases[] = {
    {"DacArm5On", {{ID_DAC_LEFT, Qt::Key_Down, 5}}, kRegDacLeft, 0x02},
    {"DacArm127Off", {{ID_DAC_RIGHT, Qt::Key_End}, {ID_DAC_RIGHT_ON}}, kRegDacRight, 0xBF},
    {"Aux1Arm31Off", {{ID_AUX1_LEFT, Qt::Key_End}, {ID_AUX1_LEFT_ON}}, kRegAux1Left, 0x9F},
    {"Aux2Arm31Off", {{ID_AUX2_RIGHT, Qt::Key_End}, {ID_AUX2_RIGHT_ON}}, kRegAux2Right, 0x9F},
    {"LineArm31Off", {{ID_LINE_LEFT, Qt::Key_End}, {ID_LINE_LEFT_ON}}, kRegLineLeft, 0x9F},
    {"LineArm3On", {{ID_LINE_RIGHT, Qt::Key_Down, 3}}, kRegLineRight, 0x03},
    {"AdcMixArm15Boost", {{ID_ADC_LEFT_SOURCE, Qt::Key_Down, 3}, {ID_ADC_LEFT, Qt::Key_End}, {ID_ADC_LEFT_BOOST}},
     kRegAdcLeft, 0xEF},
    {"AdcAux1Arm4", {{ID_ADC_RIGHT_SOURCE, Qt::Key_Down}, {ID_ADC_RIGHT, Qt::Key_Down, 4}}, kRegAdcRight, 0x44},
    {"LoopArm63On", {{ID_LOOP, Qt::Key_End}, {ID_LOOP_ON}}, kRegLoopback, 0xFD},
    {"LoopArm0Off", {{ID_LOOP, Qt::Key_Down}, {ID_LOOP, Qt::Key_Up}}, kRegLoopback, 0x00},
    {"MonoArm15BypassOMuteOff", {{ID_MONO, Qt::Key_End}, {ID_MONO_BYPASS}, {ID_MONO_OUT_MUTE}, {ID_MONO_ON}},
     kRegMono, 0xEF},
    {"MonoArm3On", {{ID_MONO, Qt::Key_Down, 3}}, kRegMono, 0x03},
};
// clang-format on

class StripByteBuilt : public PanelTest, public ::testing::WithParamInterface<BuildCase> {};

// Only the last write is compared with the expected byte, because a step with several key presses
// also writes the bytes in between. Every write, though, must go to the strip's own register.
TEST_P(StripByteBuilt, EveryChangeWritesTheByteOfAllTheStripsControls)
{
    const BuildCase& c = GetParam();
    Perform(c.steps);
    const std::vector<RegisterWrite> writes = CodecWrites();
    ASSERT_FALSE(writes.empty());
    // No Both box is ticked in these cases, so a write to the partner's register counts as an
    // error too.
    for (const RegisterWrite& write : writes) EXPECT_EQ(write.reg, c.reg) << "a write outside the strip";
    EXPECT_EQ(writes.back(), (RegisterWrite{c.reg, c.byte}));
    EXPECT_EQ(Shadow(c.reg), c.byte);
}

// The last argument generates the test names, which GoogleTest requires to be unique within the
// suite, so two rows may not share a name.
INSTANTIATE_TEST_SUITE_P(Panel, StripByteBuilt, ::testing::ValuesIn(BuildCases), CaseName<BuildCase>);

// ---- Bytes shown on the controls ---------------------------------------------
struct ShowCase {
    const char* name;
    // RefreshChannel takes the strip while RegisterShadow is indexed by register, so a row has to
    // name both, and they must belong together.
    ChannelStrip strip;
    std::uint8_t reg;
    // Some rows set bits that no control shows. Loopback 0x06 is level 6 >> 2 = 1 with bit 0
    // clear, thus off, and bit 1 has no effect on the controls.
    std::uint8_t byte;
    // The expected state per control: a slider's arm, a box's check state or a list's item index.
    // A DAC byte always lands on an even arm, so level 2 shows as 4 and level 63 as 126.
    std::vector<Shown> shown;
};

// clang-format off
const ShowCase ShowCases[] = {
    {"DacZero", ChannelStrip::DacLeft, kRegDacLeft, 0x00, {{ID_DAC_LEFT, 0}, {ID_DAC_LEFT_ON, 1}}},
    {"DacLevel2OnEvenArm", ChannelStrip::DacLeft, kRegDacLeft, 0x02, {{ID_DAC_LEFT, 4}, {ID_DAC_LEFT_ON, 1}}},
    {"DacFullMuted", ChannelStrip::DacRight, kRegDacRight, 0xBF, {{ID_DAC_RIGHT, 126}, {ID_DAC_RIGHT_ON, 0}}},
    {"DacUncoveredBit6", ChannelStrip::DacLeft, kRegDacLeft, 0x40, {{ID_DAC_LEFT, 0}, {ID_DAC_LEFT_ON, 1}}},
    {"InputZero", ChannelStrip::Aux1Left, kRegAux1Left, 0x00, {{ID_AUX1_LEFT, 0}, {ID_AUX1_LEFT_ON, 1}}},
    {"InputFullMuted", ChannelStrip::Aux2Right, kRegAux2Right, 0x9F, {{ID_AUX2_RIGHT, 31}, {ID_AUX2_RIGHT_ON, 0}}},
    {"InputAllBits", ChannelStrip::LineRight, kRegLineRight, 0xFF, {{ID_LINE_RIGHT, 31}, {ID_LINE_RIGHT_ON, 0}}},
    {"AdcZero", ChannelStrip::AdcLeft, kRegAdcLeft, 0x00,
     {{ID_ADC_LEFT_SOURCE, 0}, {ID_ADC_LEFT, 0}, {ID_ADC_LEFT_BOOST, 0}}},
    {"AdcMixBoost5", ChannelStrip::AdcRight, kRegAdcRight, 0xE5,
     {{ID_ADC_RIGHT_SOURCE, 3}, {ID_ADC_RIGHT, 5}, {ID_ADC_RIGHT_BOOST, 1}}},
    {"AdcMicUncoveredBit4", ChannelStrip::AdcLeft, kRegAdcLeft, 0x9F,
     {{ID_ADC_LEFT_SOURCE, 2}, {ID_ADC_LEFT, 15}, {ID_ADC_LEFT_BOOST, 0}}},
    {"LoopFullOn", ChannelStrip::Loopback, kRegLoopback, 0xFD, {{ID_LOOP, 63}, {ID_LOOP_ON, 1}}},
    {"LoopUncoveredBit1", ChannelStrip::Loopback, kRegLoopback, 0x06, {{ID_LOOP, 1}, {ID_LOOP_ON, 0}}},
    {"MonoZero", ChannelStrip::Mono, kRegMono, 0x00,
     {{ID_MONO, 0}, {ID_MONO_BYPASS, 0}, {ID_MONO_OUT_MUTE, 0}, {ID_MONO_ON, 1}}},
    {"MonoAllFields", ChannelStrip::Mono, kRegMono, 0xEF,
     {{ID_MONO, 15}, {ID_MONO_BYPASS, 1}, {ID_MONO_OUT_MUTE, 1}, {ID_MONO_ON, 0}}},
    {"MonoOutMuteOnly", ChannelStrip::Mono, kRegMono, 0x40,
     {{ID_MONO, 0}, {ID_MONO_BYPASS, 0}, {ID_MONO_OUT_MUTE, 1}, {ID_MONO_ON, 1}}},
};
// clang-format on

class StripByteShown : public PanelTest, public ::testing::WithParamInterface<ShowCase> {};

// Refreshes twice, first from the complement and then from the byte itself, and judges only the
// second refresh.
TEST_P(StripByteShown, RefreshShowsTheByteAndWritesItUnchanged)
{
    const ShowCase& c = GetParam();
    // Start from the opposite of every field, so each control has to move.
    RegisterShadow[c.reg] = static_cast<std::uint8_t>(~c.byte);
    // For a DAC byte of 0x00 the complement 0xFF puts the slider on 126 and clears the on box. A
    // control that the second refresh fails to move would therefore show a wrong state.
    RefreshChannel(c.strip);
    // The first refresh has written the complement to the codec; without this the exact comparison
    // of writes below would fail.
    ClearRecords();

    RegisterShadow[c.reg] = c.byte;
    RefreshChannel(c.strip);
    ExpectShown(c.shown);
    // Exactly one write is expected, with the byte as stored. A byte rebuilt from the controls
    // would lose its uncovered bits, for example DAC 0x40 would become 0x00.
    EXPECT_EQ(CodecWrites(), (std::vector<RegisterWrite>{{c.reg, c.byte}}));
    EXPECT_EQ(Shadow(c.reg), c.byte) << "a notification of the refresh was taken for user input";
}

INSTANTIATE_TEST_SUITE_P(Panel, StripByteShown, ::testing::ValuesIn(ShowCases), CaseName<ShowCase>);

// I6 = 0x55 holds bit 6, which no control shows, so a byte built from the
// strip would clear it: the focus passing over every control, and a source
// list opened and closed, notify nothing and write nothing.
TEST_F(PanelTest, TheFocusPassingAndAListOpenedWriteNothing)
{
    // 0x55 is level 0x15 plus bit 6, so any byte built from the strip would be 0x15 and differ
    // from the stored one.
    RegisterShadow[kRegDacLeft] = 0x55;
    RefreshChannel(ChannelStrip::DacLeft);
    QWidget* const window = Widget(ID_DAC_LEFT)->window();
    window->activateWindow();
    // Key presses are sent to the application's focus widget, which exists only once the window is
    // active, so the test cannot go on without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Widget(ID_DAC_LEFT)->setFocus(Qt::TabFocusReason);
    // Drops the write made by the refresh above, so that the checks at the end see only what focus
    // changes and the list caused.
    ClearRecords();
    int stops = 0;
    // The body runs before the condition is tested because the focus starts on the very widget
    // that ends the loop. The limit of 100 ends it if the Tab order never leads back.
    do {
        // The focus widget is asked for again on each pass, since the previous Tab has moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ++stops;
    } while (QApplication::focusWidget() != Widget(ID_DAC_LEFT) && stops < 100);
    EXPECT_GT(stops, 20) << "once round, onto and off every control";
    // Tells a completed round from a loop that merely ran into its limit.
    EXPECT_EQ(QApplication::focusWidget(), Widget(ID_DAC_LEFT));

    auto* const list = static_cast<QComboBox*>(Widget(ID_ADC_LEFT_SOURCE));
    QTest::mouseClick(list, Qt::LeftButton);
    ASSERT_TRUE(list->view()->isVisible()) << "the list is open";
    // While the list is open the popup takes the keyboard input, so Escape goes there and closes
    // the list without choosing an item.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    EXPECT_FALSE(list->view()->isVisible());

    EXPECT_TRUE(Notifications.empty());
    EXPECT_EQ(CodecWrites(), std::vector<RegisterWrite>{});
    // The stored byte still has bit 6, which shows that no handler rebuilt it from the controls.
    EXPECT_EQ(Shadow(kRegDacLeft), 0x55);
}

// ---- Bits no control covers ----------------------------------------------------
struct UncoveredCase {
    const char* name;
    ChannelStrip strip;
    std::uint8_t reg;
    // The refresh must write this byte unchanged although the controls cannot show all of it.
    std::uint8_t byte;   // with the kind's uncovered bits set
    ULONG box;           // clicked by the user
    // The ADC row goes from 0x53, which is source 1, bit 4 and arm 3, to 0x40 + 0x20 + 0x03 =
    // 0x63: bit 4 is gone and the boost bit is set.
    std::uint8_t built;  // the byte written then: uncovered bits clear, the box's bit flipped
};

// One row for each kind of strip, as the uncovered bits differ: bit 6 for the DAC, bits 5 and 6
// for the inputs, bit 4 for ADC and mono, bit 1 for loopback.
const UncoveredCase UncoveredCases[] = {
    {"Dac", ChannelStrip::DacLeft, kRegDacLeft, 0x45, ID_DAC_LEFT_ON, 0x85},
    {"Input", ChannelStrip::Aux1Right, kRegAux1Right, 0x6A, ID_AUX1_RIGHT_ON, 0x8A},
    {"Adc", ChannelStrip::AdcLeft, kRegAdcLeft, 0x53, ID_ADC_LEFT_BOOST, 0x63},
    {"Loopback", ChannelStrip::Loopback, kRegLoopback, 0x12, ID_LOOP_ON, 0x11},
    {"Mono", ChannelStrip::Mono, kRegMono, 0x17, ID_MONO_BYPASS, 0x27},
};

class UncoveredBits : public PanelTest, public ::testing::WithParamInterface<UncoveredCase> {};

// Two phases: a refresh passes the byte through whole, then a single click makes the strip build a
// new byte from its controls, which drops what they do not cover.
TEST_P(UncoveredBits, SurviveARefreshButNotTheNextUserChange)
{
    const UncoveredCase& c = GetParam();
    RegisterShadow[c.reg] = c.byte;
    RefreshChannel(c.strip);
    EXPECT_EQ(CodecWrites(), (std::vector<RegisterWrite>{{c.reg, c.byte}}));
    // Separates the two phases, so that the write of the refresh cannot stand in for the one the
    // click has to make.
    ClearRecords();

    ClickBox(c.box);
    const std::vector<RegisterWrite> writes = CodecWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), (RegisterWrite{c.reg, c.built}));
    EXPECT_EQ(Shadow(c.reg), c.built);
}

INSTANTIATE_TEST_SUITE_P(Panel, UncoveredBits, ::testing::ValuesIn(UncoveredCases), CaseName<UncoveredCase>);

// ---- Both --------------------------------------------------------------------
struct BothCase {
    const char* name;
    ULONG bothBox;
    ChannelGroup group;
    std::vector<UserStep> steps;  // on the side that changes
    // The direction matters: the side the user changes is written first, and some rows go from
    // right to left to show that either side can lead.
    std::uint8_t from, to;        // its register and the partner's
    std::uint8_t byte;
    // The two sides can show different arms for the same byte. Seven steps down leave the left DAC
    // slider on 7, while the partner is shown from the byte 7 / 2 = 3 and stands on 6.
    std::vector<Shown> fromShown, toShown;
    // It must change something on the from side, because the test requires at least one write
    // after the link is cleared.
    UserStep afterUnlink;  // one more change once Both is clear again
};

// clang-format off
const BothCase BothCases[] = {
    {"DacLeftToRight", ID_DAC_BOTH, ChannelGroup::Dac, {{ID_DAC_LEFT, Qt::Key_Down, 7}}, kRegDacLeft, kRegDacRight,
     0x03, {{ID_DAC_LEFT, 7}}, {{ID_DAC_RIGHT, 6}, {ID_DAC_RIGHT_ON, 1}}, {ID_DAC_LEFT, Qt::Key_Down}},
    {"AdcLeftToRight", ID_ADC_BOTH, ChannelGroup::Adc,
     {{ID_ADC_LEFT_SOURCE, Qt::Key_Down, 3}, {ID_ADC_LEFT, Qt::Key_End}, {ID_ADC_LEFT_BOOST}}, kRegAdcLeft,
     kRegAdcRight, 0xEF, {{ID_ADC_LEFT, 15}},
     {{ID_ADC_RIGHT_SOURCE, 3}, {ID_ADC_RIGHT, 15}, {ID_ADC_RIGHT_BOOST, 1}}, {ID_ADC_LEFT_BOOST}},
    {"Aux1RightToLeft", ID_AUX1_BOTH, ChannelGroup::Aux1, {{ID_AUX1_RIGHT, Qt::Key_End}, {ID_AUX1_RIGHT_ON}},
     kRegAux1Right, kRegAux1Left, 0x9F, {{ID_AUX1_RIGHT, 31}}, {{ID_AUX1_LEFT, 31}, {ID_AUX1_LEFT_ON, 0}},
     {ID_AUX1_RIGHT, Qt::Key_Up}},
    {"Aux2LeftToRight", ID_AUX2_BOTH, ChannelGroup::Aux2, {{ID_AUX2_LEFT, Qt::Key_Down, 2}}, kRegAux2Left,
     kRegAux2Right, 0x02, {{ID_AUX2_LEFT, 2}}, {{ID_AUX2_RIGHT, 2}, {ID_AUX2_RIGHT_ON, 1}},
     {ID_AUX2_LEFT_ON}},
    {"LineRightToLeft", ID_LINE_BOTH, ChannelGroup::Line, {{ID_LINE_RIGHT_ON}}, kRegLineRight, kRegLineLeft, 0x80,
     {{ID_LINE_RIGHT_ON, 0}}, {{ID_LINE_LEFT, 0}, {ID_LINE_LEFT_ON, 0}}, {ID_LINE_RIGHT, Qt::Key_Down}},
};
// clang-format on

class BothLink : public PanelTest, public ::testing::WithParamInterface<BothCase> {};

// Links the sides, changes one, checks that writes come in pairs, then unlinks and checks that the
// partner keeps its last byte.
TEST_P(BothLink, CopiesTheWholeByteToThePartnerWhileSet)
{
    const BothCase& c = GetParam();
    ClickBox(c.bothBox);
    EXPECT_EQ(std::int32_t(BothFlag(c.group)), 1);
    // Ticking the box copies nothing by itself; the partner first follows at the next change of a
    // side.
    EXPECT_TRUE(CodecWrites().empty()) << "setting Both made the sides equal at once";

    Perform(c.steps);
    const std::vector<RegisterWrite> writes = CodecWrites();
    ASSERT_GE(writes.size(), 2u);
    ASSERT_EQ(writes.size() % 2, 0u) << "every change writes its side, then the partner";
    // Writes are taken two at a time: the even entry is the changed side, the odd one its partner
    // with the same value. The check for an even count above keeps i + 1 within the vector.
    for (std::size_t i = 0; i < writes.size(); i += 2) {
        EXPECT_EQ(writes[i].reg, c.from);
        EXPECT_EQ(writes[i + 1], (RegisterWrite{c.to, writes[i].value}));
    }
    EXPECT_EQ(writes.back(), (RegisterWrite{c.to, c.byte}));
    EXPECT_EQ(Shadow(c.from), c.byte);
    EXPECT_EQ(Shadow(c.to), c.byte);
    ExpectShown(c.fromShown);
    ExpectShown(c.toShown);

    // The second click on the same box clears the flag again.
    ClickBox(c.bothBox);
    EXPECT_EQ(std::int32_t(BothFlag(c.group)), 0);
    ClearRecords();
    Perform({c.afterUnlink});
    const std::vector<RegisterWrite> unlinked = CodecWrites();
    ASSERT_FALSE(unlinked.empty());
    for (const RegisterWrite& write : unlinked) EXPECT_EQ(write.reg, c.from) << "copied after Both was cleared";
    // The partner still holds the byte from the linked phase, so the later change did not reach
    // its stored copy either.
    EXPECT_EQ(Shadow(c.to), c.byte);
}

INSTANTIATE_TEST_SUITE_P(Panel, BothLink, ::testing::ValuesIn(BothCases), CaseName<BothCase>);

// ---- Lock and Both boxes --------------------------------------------------------
struct FlagBox {
    ULONG box;
    // A reference to the live flag, not a copy, so reading it after a click gives the new value.
    Shared<std::int32_t>& flag;
};

// Ticks and clears one box at a time, so at each check exactly one flag among the twelve may be
// set.
TEST_F(PanelTest, LockAndBothBoxesOnlySetTheirFlag)
{
    // clang-format off
    const FlagBox boxes[] = {
        {ID_DAC_LOCK, LockFlag(ChannelGroup::Dac)},        {ID_ADC_LOCK, LockFlag(ChannelGroup::Adc)},
        {ID_AUX1_LOCK, LockFlag(ChannelGroup::Aux1)},      {ID_AUX2_LOCK, LockFlag(ChannelGroup::Aux2)},
        {ID_LINE_LOCK, LockFlag(ChannelGroup::Line)},      {ID_MONO_LOCK, LockFlag(ChannelGroup::Mono)},
        {ID_LOOP_LOCK, LockFlag(ChannelGroup::Loopback)},  {ID_DAC_BOTH, BothFlag(ChannelGroup::Dac)},
        {ID_ADC_BOTH, BothFlag(ChannelGroup::Adc)},        {ID_AUX1_BOTH, BothFlag(ChannelGroup::Aux1)},
        {ID_AUX2_BOTH, BothFlag(ChannelGroup::Aux2)},      {ID_LINE_BOTH, BothFlag(ChannelGroup::Line)},
    };
    // clang-format on
    for (const FlagBox& row : boxes) {
        SCOPED_TRACE(row.box);
        ClickBox(row.box);
        EXPECT_EQ(std::int32_t(row.flag), 1);
        // The sum includes the row's own flag. Since that was just found to be 1, a total of 1
        // proves that the other eleven are still 0.
        int setFlags = 0;
        for (const FlagBox& other : boxes) setFlags += other.flag != 0;
        EXPECT_EQ(setFlags, 1) << "another flag changed";
        // The clearing click also prepares the next row, whose count relies on every earlier flag
        // being back at 0.
        ClickBox(row.box);
        EXPECT_EQ(std::int32_t(row.flag), 0);
    }
    EXPECT_TRUE(CodecWrites().empty());
}

// ---- The dispatch table ------------------------------------------------------------
constexpr int kNone = -1;
// Describes what one control id may do when notified: write registers, take over one Lock flag,
// take over one Both flag, or nothing at all.
struct DispatchRow {
    USHORT id;
    // A stereo control lists its own register first and the partner second, so left DAC is {6, 7}
    // and right DAC {7, 6}. Mono and loopback have no partner and list one register.
    std::vector<std::uint8_t> writes;  // registers, in order, with every Both flag set
    // kNone is -1 and equals no index of the checking loops, so a row without a group expects
    // every flag to keep its reset value.
    int lockGroup = kNone;             // the LockFlags entry that takes the box state
    int bothGroup = kNone;             // the BothFlags entry that takes it
};

// Gives the index of the group in LockFlags and BothFlags; the rows and the loops below compare by
// that number.
constexpr int Group(ChannelGroup group) { return static_cast<int>(group); }

// clang-format off
const DispatchRow DispatchRows[] = {
    {ID_DAC_LEFT, {6, 7}},        {ID_DAC_LEFT_ON, {6, 7}},       {ID_DAC_RIGHT, {7, 6}},
    {ID_DAC_RIGHT_ON, {7, 6}},    {ID_ADC_LEFT, {0, 1}},          {ID_ADC_LEFT_BOOST, {0, 1}},
    {ID_ADC_LEFT_SOURCE, {0, 1}}, {ID_ADC_RIGHT, {1, 0}},         {ID_ADC_RIGHT_BOOST, {1, 0}},
    {ID_ADC_RIGHT_SOURCE, {1, 0}}, {ID_AUX1_LEFT, {2, 3}},        {ID_AUX1_LEFT_ON, {2, 3}},
    {ID_AUX1_RIGHT, {3, 2}},      {ID_AUX1_RIGHT_ON, {3, 2}},     {ID_AUX2_LEFT, {4, 5}},
    {ID_AUX2_LEFT_ON, {4, 5}},    {ID_AUX2_RIGHT, {5, 4}},        {ID_AUX2_RIGHT_ON, {5, 4}},
    {ID_LINE_LEFT, {18, 19}},     {ID_LINE_LEFT_ON, {18, 19}},    {ID_LINE_RIGHT, {19, 18}},
    {ID_LINE_RIGHT_ON, {19, 18}}, {ID_LOOP_ON, {13}},             {ID_LOOP, {13}},
    {ID_MONO, {26}},              {ID_MONO_BYPASS, {26}},         {ID_MONO_ON, {26}},
    {ID_MONO_OUT_MUTE, {26}},
    {ID_DAC_BOTH, {}, kNone, Group(ChannelGroup::Dac)},
    {ID_ADC_BOTH, {}, kNone, Group(ChannelGroup::Adc)},
    {ID_AUX1_BOTH, {}, kNone, Group(ChannelGroup::Aux1)},
    {ID_AUX2_BOTH, {}, kNone, Group(ChannelGroup::Aux2)},
    {ID_LINE_BOTH, {}, kNone, Group(ChannelGroup::Line)},
    {ID_DAC_LOCK, {}, Group(ChannelGroup::Dac)},
    {ID_ADC_LOCK, {}, Group(ChannelGroup::Adc)},
    {ID_AUX1_LOCK, {}, Group(ChannelGroup::Aux1)},
    {ID_AUX2_LOCK, {}, Group(ChannelGroup::Aux2)},
    {ID_LINE_LOCK, {}, Group(ChannelGroup::Line)},
    {ID_MONO_LOCK, {}, Group(ChannelGroup::Mono)},
    {ID_LOOP_LOCK, {}, Group(ChannelGroup::Loopback)},
    {ID_SETTINGS, {}},  {ID_EXIT, {}},       {1017, {}},           {1018, {}},
    {ID_AUX1_LABEL, {}}, {ID_AUX2_LABEL, {}}, {ID_LINE_LABEL, {}},  {ID_MONO_LABEL, {}},
    // outside 1001 to 1048
    {0, {}}, {1000, {}}, {ID_DAC_LABEL, {}}, {ID_ADC_LABEL, {}}, {ID_LOOP_LABEL, {}}, {ID_ABOUT, {}},
    {ID_ADC_SOURCE_LABEL, {}}, {ID_ADC_BOOST_LABEL, {}}, {0xFFFF, {}},
};
// clang-format on

TEST_F(PanelTest, EachControlIdActsByTheDispatchTable)
{
    // A Lock or Both box state of 7 shows which flag took it.
    constexpr LONG kBoxState = 7;
    // The handler is called directly in this test, so the fixture must not pass on notifications
    // of its own while the boxes are being set.
    ForwardNotifications = false;
    for (ULONG box : {ID_DAC_LOCK, ID_ADC_LOCK, ID_AUX1_LOCK, ID_AUX2_LOCK, ID_LINE_LOCK, ID_MONO_LOCK, ID_LOOP_LOCK,
                      ID_DAC_BOTH, ID_ADC_BOTH, ID_AUX1_BOTH, ID_AUX2_BOTH, ID_LINE_BOTH})
        WinSendDlgItemMsg(MainWindow, box, BM_SETCHECK, MPFROMLONG(kBoxState), 0);

    // Each id is sent with two unrelated notification codes and must act the same for both, which
    // shows that the id alone decides.
    for (const DispatchRow& row : DispatchRows)
        for (USHORT code : {USHORT(0), USHORT(0xBEEF)}) {
            SCOPED_TRACE(::testing::Message() << "id " << row.id << " code " << code);
            // Lock flags start at 0 and Both flags at 1, both different from the box state 7, so a
            // flag that took the state stands out. Both at 1 also makes every stereo control write
            // its partner. The reset is needed for each pass, as the previous one may have left a
            // 7.
            for (auto& flag : LockFlags) flag = 0;
            for (auto& flag : BothFlags) flag = 1;
            ClearRecords();
            // The id travels in the low half of the parameter and the code in the high half.
            HandleControlNotification(MainWindow, MPFROM2SHORT(row.id, code));

            std::vector<std::uint8_t> written;
            for (const RegisterWrite& write : CodecWrites()) written.push_back(write.reg);
            // Compares the order as well as the set of registers; for ids that are not strip
            // controls the list must be empty.
            EXPECT_EQ(written, row.writes);
            for (int g = 0; g < kGroupCount; ++g)
                EXPECT_EQ(std::int32_t(LockFlags[g]), g == row.lockGroup ? kBoxState : 0) << "lock flag " << g;
            // This loop covers the stereo groups only, since mono and loopback have no Both flag.
            for (int g = 0; g < kStereoGroupCount; ++g)
                EXPECT_EQ(std::int32_t(BothFlags[g]), g == row.bothGroup ? kBoxState : 1) << "both flag " << g;
        }
}

// ---- The guard ------------------------------------------------------------------------
TEST_F(PanelTest, NotificationsWhileTheGuardIsSetAreDropped)
{
    ForwardNotifications = false;
    // With both boxes ticked, a handler that ignored the guard would copy 1 into the flags. Flags
    // still at 0 at the end therefore mean the notification was dropped.
    WinSendDlgItemMsg(MainWindow, ID_DAC_LOCK, BM_SETCHECK, MPFROMSHORT(1), 0);
    WinSendDlgItemMsg(MainWindow, ID_DAC_BOTH, BM_SETCHECK, MPFROMSHORT(1), 0);
    // Set by hand here, in place of a refresh that is under way.
    UpdatingControls = true;
    // One slider, one list, one on box, one Lock box and one Both box, so each kind of action is
    // tried against the guard.
    for (ULONG id : {ID_DAC_LEFT, ID_ADC_LEFT_SOURCE, ID_MONO_ON, ID_DAC_LOCK, ID_DAC_BOTH})
        HandleControlNotification(MainWindow, MPFROM2SHORT(USHORT(id), SLN_CHANGE));
    // The guard is a global; left set, it would make the panel ignore all later input.
    UpdatingControls = false;
    EXPECT_TRUE(CodecWrites().empty());
    EXPECT_EQ(std::int32_t(LockFlag(ChannelGroup::Dac)), 0);
    EXPECT_EQ(std::int32_t(BothFlag(ChannelGroup::Dac)), 0);
}

// The copy moves the partner's controls, and these notify like any others. If such a notification
// were handled, it would write the partner and then, as Both is set, copy back to the first side.
TEST_F(PanelTest, BothCopyDropsTheNotificationsOfThePartnersRefresh)
{
    ClickBox(ID_ADC_BOTH);
    RegisterShadow[kRegAdcRight] = 0x10;  // the partner's uncovered bit, overwritten by the copy
    ClearRecords();
    // Two key presses select source 1 and then source 2, which gives the bytes 0x40 and 0x80 and
    // so two pairs of writes.
    Perform({{ID_ADC_LEFT_SOURCE, Qt::Key_Down, 2}});

    // Makes sure the test has something to prove: the partner's controls did notify, and the exact
    // list of writes below shows that nothing came of it.
    int partnerNotifications = 0;
    for (const Notification& n : Notifications)
        partnerNotifications += n.id == ID_ADC_RIGHT_SOURCE || n.id == ID_ADC_RIGHT || n.id == ID_ADC_RIGHT_BOOST;
    EXPECT_GT(partnerNotifications, 0) << "the partner's controls did not notify; the guard is not exercised";
    EXPECT_EQ(CodecWrites(),
              (std::vector<RegisterWrite>{
                  {kRegAdcLeft, 0x40}, {kRegAdcRight, 0x40}, {kRegAdcLeft, 0x80}, {kRegAdcRight, 0x80}}));
}

// ---- RefreshAllChannels -------------------------------------------------------------
TEST_F(PanelTest, RefreshAllWritesTheTwelveInOrderAndShowsTheFlagsUnchanged)
{
    // Bytes with the uncovered bits set: a handled notification would clear them.
    const RegisterWrite bytes[] = {{6, 0x45}, {7, 0xC1}, {0, 0xD3},  {1, 0x1F},  {2, 0x60},  {3, 0xFF},
                                   {4, 0x21}, {5, 0xA2}, {18, 0x7F}, {19, 0x41}, {13, 0xFE}, {26, 0x9A}};
    // The array is in the order the refresh is expected to write, not in register order, and
    // serves as the expected list of writes as well.
    for (const RegisterWrite& b : bytes) RegisterShadow[b.reg] = b.value;
    // Flags from a profile edited by hand reach the boxes and come back unchanged.
    const std::int32_t locks[kGroupCount] = {1, 0, 7, 100000, -5, 1, 2};
    // The values go beyond 0 and 1 on purpose. 65536 would come back as 0 if it passed through 16
    // bits anywhere, and -1 and -5 would change if the sign were lost.
    const std::int32_t boths[kStereoGroupCount] = {0, 65536, 1, -1, 3};
    for (int g = 0; g < kGroupCount; ++g) LockFlags[g] = locks[g];
    for (int g = 0; g < kStereoGroupCount; ++g) BothFlags[g] = boths[g];

    RefreshAllChannels();

    EXPECT_EQ(CodecWrites(), std::vector<RegisterWrite>(std::begin(bytes), std::end(bytes)));
    EXPECT_FALSE(Notifications.empty()) << "the refresh made no notification; the guard is not exercised";
    // A handled notification would have rebuilt a byte from the controls, for example 0x45 into
    // 0x05, so unchanged copies mean the guard held during the whole refresh.
    for (const RegisterWrite& b : bytes) EXPECT_EQ(Shadow(b.reg), b.value) << "register " << int(b.reg);
    // Listed in the order of the group indices, so that entry g belongs to LockFlags[g].
    const ULONG lockBoxes[kGroupCount] = {ID_DAC_LOCK,  ID_ADC_LOCK,  ID_AUX1_LOCK, ID_AUX2_LOCK,
                                          ID_LINE_LOCK, ID_MONO_LOCK, ID_LOOP_LOCK};
    const ULONG bothBoxes[kStereoGroupCount] = {ID_DAC_BOTH, ID_ADC_BOTH, ID_AUX1_BOTH, ID_AUX2_BOTH, ID_LINE_BOTH};
    for (int g = 0; g < kGroupCount; ++g) {
        EXPECT_EQ(std::int32_t(LockFlags[g]), locks[g]);
        // The box has to show the full stored value, not merely whether it is ticked.
        EXPECT_EQ(ShownState(lockBoxes[g]), locks[g]);
    }
    for (int g = 0; g < kStereoGroupCount; ++g) {
        EXPECT_EQ(std::int32_t(BothFlags[g]), boths[g]);
        EXPECT_EQ(ShownState(bothBoxes[g]), boths[g]);
    }
}

// ---- The lock thread ------------------------------------------------------------------
// A Lock box ticked while the lock thread waits with no group locked wakes
// it: the group's rewrite follows, from the lock thread.
TEST_F(PanelTest, ALockBoxTickedWakesALockThreadWaitingWithNothingLocked)
{
    // Two different bytes, so the recording tells the left register from the right one.
    RegisterShadow[kRegLineLeft] = 0x0B;
    RegisterShadow[kRegLineRight] = 0x0C;
    OpenLockStartGate();
    StartLockThread();
    // The tick has to come after the thread has begun to wait; otherwise the thread could find the
    // flag by itself and the wake-up would not be tested.
    EXPECT_TRUE(WaitUntil(LockThreadAwaitsTheWindow));
    // Copied now because the filter below is used again after StopLockThread, and must not depend
    // on what the global holds by then.
    const auto lockThread = static_cast<unsigned long>(LockThreadId);
    // Collects the port writes of the lock thread alone; the recording is shared with this thread,
    // whose operations must not be mistaken for the rewrite.
    const auto rewritten = [lockThread] {
        std::vector<std::pair<std::uint32_t, std::uint8_t>> writes;
        for (const PortOperation& op : RecordedPortOperations())
            if (op.thread == lockThread && op.kind == PortOperation::Write) writes.emplace_back(op.port, op.value);
        return writes;
    };
    ClickBox(ID_LINE_LOCK);
    // Four writes are one round over the two line registers: index and data for the left, then
    // index and data for the right.
    EXPECT_TRUE(WaitUntil([&] { return rewritten().size() >= 4; }));
    // Stopped before the final reading, so that the recording no longer grows while it is
    // compared.
    StopLockThread();
    const std::vector<std::pair<std::uint32_t, std::uint8_t>> firstRewrite = {
        {kBasePort, kRegLineLeft}, {kBasePort + 1, 0x0B}, {kBasePort, kRegLineRight}, {kBasePort + 1, 0x0C}};
    const auto writes = rewritten();
    // The size is tested first because this form of std::equal takes its length from firstRewrite
    // and would read past the end of a shorter vector.
    EXPECT_TRUE(writes.size() >= 4 && std::equal(firstRewrite.begin(), firstRewrite.end(), writes.begin()));
}

// ---- ADC source lists ---------------------------------------------------------------
TEST_F(FreshPanelTest, AdcSideWithoutSourceSelectionWritesNothing)
{
    // The lists get their items but no selection, so an ADC strip has no source to build its byte
    // from.
    FillSourceLists();
    // With Both set, a byte written by mistake would show up on either side.
    ClickBox(ID_ADC_BOTH);
    ClearRecords();
    Perform({{ID_ADC_LEFT, Qt::Key_Down, 2}, {ID_ADC_LEFT_BOOST}, {ID_ADC_RIGHT, Qt::Key_Down}, {ID_ADC_RIGHT_BOOST}});
    // The controls did notify, so the missing writes are a decision of the handler and not a lack
    // of input.
    EXPECT_FALSE(Notifications.empty());
    EXPECT_TRUE(CodecWrites().empty());
    EXPECT_EQ(Shadow(kRegAdcLeft), 0);
    EXPECT_EQ(Shadow(kRegAdcRight), 0);

    // Once the list has a selection, the same controls write the whole byte.
    ForwardNotifications = false;
    // Forwarding is off during the selection, so the selection itself causes no write and the
    // slider step that follows is what writes.
    WinSendDlgItemMsg(MainWindow, ID_ADC_LEFT_SOURCE, LM_SELECTITEM, MPFROMSHORT(2), MPFROMLONG(TRUE));
    ForwardNotifications = true;
    Perform({{ID_ADC_LEFT, Qt::Key_Down}});
    // The controls kept the earlier steps: source 2 gives 0x80, the boost 0x20, and two steps down
    // plus one more give 3, together 0xA3. Both is still set, so the partner receives the whole
    // byte, including the source.
    EXPECT_EQ(CodecWrites(), (std::vector<RegisterWrite>{{kRegAdcLeft, 0xA3}, {kRegAdcRight, 0xA3}}));
}

// Describes the selections before a second fill, the names put on the two labels, and the items
// that must result.
struct FillCase {
    const char* name;
    SHORT leftBefore, rightBefore;  // LIT_NONE: no selection
    const char* lineName;
    const char* aux1Name;
    const char* lineItem;  // item 0 after the fill
    const char* aux1Item;  // item 1
};

// This string and the next three must stay above FillCases: that table stores their c_str()
// pointers, and globals in one source file are initialized in the order they are defined.
const std::string kLong40 = "Forty characters of a name, too long ...";
const std::string kLongUmlauts = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\xC3\xA4";  // U+00E4
    return s;
}();
// Each of these characters takes two bytes in UTF-8, so 31 characters are 62 bytes. A cut after 31
// bytes would split the sixteenth character.
const std::string kUmlauts31 = kLongUmlauts.substr(0, 62);
const std::string kLong31 = kLong40.substr(0, 31);

const FillCase FillCases[] = {
    {"NoSelectionStaysNone", LIT_NONE, LIT_NONE, "Line", "AUX1", "Line", "AUX1"},
    {"RenamedLineKeepsIndex", 0, 1, "Tape", "AUX1", "Tape", "AUX1"},
    {"RenamedAux1KeepsIndex", 1, 3, "Line", "CD", "Line", "CD"},
    {"OneSideSelected", LIT_NONE, 2, "Deck", "Synth", "Deck", "Synth"},
    {"LongNameCutTo31", 0, 0, kLong40.c_str(), "AUX1", kLong31.c_str(), "AUX1"},
    {"LongUtf8NameCutTo31Characters", 1, 0, "Line", kLongUmlauts.c_str(), "Line", kUmlauts31.c_str()},
};

class SourceListFill : public FreshPanelTest, public ::testing::WithParamInterface<FillCase> {};

// Reads one item of a source list as the panel's own code would, by a window message.
std::string ItemText(ULONG list, SHORT index)
{
    // The 64 here and the limit sent with the message belong together. The buffer starts zeroed,
    // so a query that fills in nothing gives an empty string.
    char text[TextBytes(64)] = {};
    WinSendDlgItemMsg(MainWindow, list, LM_QUERYITEMTEXT, MPFROM2SHORT(USHORT(index), 64),
                      reinterpret_cast<MPARAM>(text));
    return text;
}

// Fills the lists once to have items to select, changes the label texts, fills again, and compares
// the items and the selection after the second fill.
TEST_P(SourceListFill, RebuildsTheItemsFromTheNamesAndKeepsTheSelectionByIndex)
{
    const FillCase& c = GetParam();
    FillSourceLists();
    ForwardNotifications = false;
    const std::pair<ULONG, SHORT> before[] = {{ID_ADC_LEFT_SOURCE, c.leftBefore}, {ID_ADC_RIGHT_SOURCE, c.rightBefore}};
    for (auto [list, index] : before)
        if (index != LIT_NONE)
            WinSendDlgItemMsg(MainWindow, list, LM_SELECTITEM, MPFROMSHORT(USHORT(index)), MPFROMLONG(TRUE));
    // On again before the second fill, so that a selection restored by the fill could reach the
    // handler and be seen as a write.
    ForwardNotifications = true;
    // The label windows are where the fill takes the names of items 0 and 1 from; Mic and Mix are
    // fixed.
    WinSetWindowText(WinWindowFromID(MainWindow, ID_LINE_LABEL), c.lineName);
    WinSetWindowText(WinWindowFromID(MainWindow, ID_AUX1_LABEL), c.aux1Name);
    ClearRecords();

    FillSourceLists();

    const char* expected[] = {c.lineItem, c.aux1Item, "Mic", "Mix"};
    for (auto [list, index] : before) {
        SCOPED_TRACE(list);
        EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(MainWindow, list, LM_QUERYITEMCOUNT, 0, 0)), 4);
        for (SHORT i = 0; i < 4; ++i) EXPECT_EQ(ItemText(list, i), expected[i]) << "item " << i;
        // The selection must survive by position even where the text of the selected item has
        // changed; LIT_NONE must stay LIT_NONE.
        EXPECT_EQ(ShownState(list), index);
    }
    EXPECT_TRUE(CodecWrites().empty());
    // Register copies still at 0 show that restoring a selection was not taken for a user's choice
    // of source.
    for (const ManagedRegister& managed : ManagedRegisters) EXPECT_EQ(Shadow(managed.reg), 0);
}

INSTANTIATE_TEST_SUITE_P(Panel, SourceListFill, ::testing::ValuesIn(FillCases), CaseName<FillCase>);

// ---- Dragging --------------------------------------------------------------------------
TEST_F(PanelTest, DragWritesOncePerNotificationOfTheSlider)
{
    // Names the slider whose arm is stored with each notification, so that every write can be
    // compared with the position at that moment.
    TrackArmOf = ID_AUX1_LEFT;
    DragSliderToBottom(ID_AUX1_LEFT);

    std::vector<RegisterWrite> expected;
    int distinctArms = 0;
    // No slider position is -1, so the first notification counts as a new arm.
    LONG lastArm = -1;
    for (const Notification& n : Notifications) {
        if (n.id != ID_AUX1_LEFT) continue;
        // With the strip switched on, the arm of an input slider is the whole byte, so no bits
        // need to be added.
        expected.push_back({kRegAux1Left, static_cast<std::uint8_t>(n.trackedArm)});
        // Counts changes of position rather than notifications, since a drag may notify more than
        // once on the same arm.
        distinctArms += n.trackedArm != lastArm;
        lastArm = n.trackedArm;
    }
    // An exact comparison: repeated notifications must repeat the write, and none may be merged or
    // left out.
    EXPECT_EQ(CodecWrites(), expected);
    EXPECT_GE(distinctArms, 10) << "the drag wrote only a few steps";
    EXPECT_EQ(lastArm, 31);
    EXPECT_EQ(Shadow(kRegAux1Left), 31);
}

// ---- What the controls say: levels, names, tooltips ------------------------------
QString Tip(ULONG id) { return Widget(id)->toolTip(); }
QString Level(ULONG id) { return Widget(id)->accessibleDescription(); }
// The texts use the true minus sign, while the tables are written with a plain hyphen that the
// tests replace.
const QString kMinus = QString(QChar(0x2212));

struct LevelTextCase {
    const char* name;
    ChannelStrip strip;
    std::uint8_t reg;
    std::uint8_t byte;
    ULONG slider;
    const char* text;  // '-' stands for U+2212
};

// DAC and loopback fall by 1.5 dB a level, so 0x08 is -12.0 and 63 is -94.5. Inputs start at
// +12.0, so level 8 is 0.0. ADC rises by 1.5 to +22.5 at 15, with the boost not counted, and mono
// falls by 3.0 to -45.0 at 15.
const LevelTextCase LevelTextCases[] = {
    {"DacOn", ChannelStrip::DacLeft, kRegDacLeft, 0x08, ID_DAC_LEFT, "-12.0 dB"},
    {"DacBottomMuted", ChannelStrip::DacRight, kRegDacRight, 0xBF, ID_DAC_RIGHT, "-94.5 dB, muted"},
    {"LineTop", ChannelStrip::LineLeft, kRegLineLeft, 0x00, ID_LINE_LEFT, "+12.0 dB"},
    {"Aux2Muted", ChannelStrip::Aux2Right, kRegAux2Right, 0x88, ID_AUX2_RIGHT, "0.0 dB, muted"},
    {"AdcTopNeverMuted", ChannelStrip::AdcLeft, kRegAdcLeft, 0xEF, ID_ADC_LEFT, "+22.5 dB"},
    {"LoopOff", ChannelStrip::Loopback, kRegLoopback, 0x04, ID_LOOP, "-1.5 dB, muted"},
    {"LoopOn", ChannelStrip::Loopback, kRegLoopback, 0xFD, ID_LOOP, "-94.5 dB"},
    {"MonoOutputMuteIsNoInputMute", ChannelStrip::Mono, kRegMono, 0x4F, ID_MONO, "-45.0 dB"},
    {"MonoInputMuted", ChannelStrip::Mono, kRegMono, 0x81, ID_MONO, "-3.0 dB, muted"},
};

class SliderLevelText : public PanelTest, public ::testing::WithParamInterface<LevelTextCase> {};

TEST_P(SliderLevelText, TooltipAndAccessibleValueFollowARefresh)
{
    const LevelTextCase& c = GetParam();
    RegisterShadow[c.reg] = c.byte;
    RefreshChannel(c.strip);
    const QString expected = QString::fromUtf8(c.text).replace(QLatin1Char('-'), kMinus);
    EXPECT_EQ(Level(c.slider), expected);
    EXPECT_EQ(Tip(c.slider), expected);
}

INSTANTIATE_TEST_SUITE_P(Panel, SliderLevelText, ::testing::ValuesIn(LevelTextCases), CaseName<LevelTextCase>);

TEST_F(PanelTest, LevelTextsFollowTheUserAndTheBothPartner)
{
    ClickBox(ID_LINE_BOTH);
    // Eight steps of 1.5 dB down from +12.0 dB arrive at 0.0 dB.
    Perform({{ID_LINE_RIGHT, Qt::Key_Down, 8}});
    EXPECT_EQ(Tip(ID_LINE_RIGHT), "0.0 dB");
    // The partner was moved by the copy and not by the user, so its texts must be updated on the
    // refresh path as well.
    EXPECT_EQ(Level(ID_LINE_LEFT), "0.0 dB") << "the partner";
    EXPECT_EQ(Tip(ID_LINE_LEFT), "0.0 dB");
    ClickBox(ID_LINE_RIGHT_ON);
    EXPECT_EQ(Level(ID_LINE_RIGHT), "0.0 dB, muted");
    EXPECT_EQ(Level(ID_LINE_LEFT), "0.0 dB, muted");
}

// ---- What other programs change ---------------------------------------------------
// The chip's byte another program set, as the recorded bus answers a read.
std::uint8_t ChipByte = 0xFF;
// Answers reads of the data port with ChipByte whichever register is selected, so a test can have
// just one register in question at a time.
std::uint8_t AnswerChipByte(std::uint32_t port) { return port == kBasePort + 1 ? ChipByte : 0xFF; }

// Reading a register needs a write to the index port to select it, so only writes to the data port
// count as changes to the chip.
bool AnyDataWrite()
{
    for (const PortOperation& op : RecordedPortOperations())
        if (op.kind == PortOperation::Write && op.port == kBasePort + 1) return true;
    return false;
}

struct FollowCase {
    const char* name;
    std::uint8_t reg;
    std::uint8_t copy;       // the copy's byte, shown before
    std::uint8_t elsewhere;  // the byte another program set
    // If set, the follow must report nothing and keep the copy, so shown and level describe the
    // old byte.
    bool locked;             // the strip's group, with the lock running
    // The slider has to come first, because the test reads the level text from the front entry.
    std::vector<Shown> shown;
    const char* level;           // its level text and accessible value; '-' stands for U+2212
    std::vector<UserStep> step;  // then a step of the user
    // In the locked row the slider goes from arm 16 to 17, and 17 / 2 is still 8, so the byte
    // written is 0x08 again.
    std::uint8_t written;        // which writes this byte
};

// clang-format off
const FollowCase FollowCases[] = {
    {"MutedElsewhereStaysMutedAfterAStep", kRegAux1Left, 0x08, 0x88, false,
     {{ID_AUX1_LEFT, 8}, {ID_AUX1_LEFT_ON, 0}}, "0.0 dB, muted", {{ID_AUX1_LEFT, Qt::Key_Down}}, 0x89},
    {"ALevelSetElsewhereIsShownAndSpoken", kRegAux1Left, 0x08, 0x1F, false,
     {{ID_AUX1_LEFT, 31}, {ID_AUX1_LEFT_ON, 1}}, "-34.5 dB", {{ID_AUX1_LEFT, Qt::Key_Up}}, 0x1E},
    {"BitsNoControlShowsAreClearedByTheNextStep", kRegLineRight, 0x00, 0x65, false,
     {{ID_LINE_RIGHT, 5}, {ID_LINE_RIGHT_ON, 1}}, "+4.5 dB", {{ID_LINE_RIGHT, Qt::Key_Down}}, 0x06},
    {"DacUnmutedElsewhere", kRegDacRight, 0xBF, 0x3F, false,
     {{ID_DAC_RIGHT, 126}, {ID_DAC_RIGHT_ON, 1}}, "-94.5 dB", {{ID_DAC_RIGHT_ON}}, 0xBF},
    {"ALockedStripIsLeftToTheLock", kRegDacLeft, 0x08, 0x3F, true,
     {{ID_DAC_LEFT, 16}, {ID_DAC_LEFT_ON, 1}}, "-12.0 dB", {{ID_DAC_LEFT, Qt::Key_Down}}, 0x08},
};
// clang-format on

class StripFollows : public PanelTest, public ::testing::WithParamInterface<FollowCase> {
protected:
    void TearDown() override
    {
        // The answer function is global and would otherwise go on serving later tests with
        // ChipByte.
        SetRecordedReadAnswer(nullptr);
        PanelTest::TearDown();
    }
};

// Shown from the new byte, the copy with it, and nothing written: two panels
// that follow each other never echo. The next step builds from what is shown.
TEST_P(StripFollows, AChangeElsewhereIsShownWithoutAWriteAndTheNextStepBuildsOnIt)
{
    const FollowCase& c = GetParam();
    // Covers just the registers used in the table: anything that is neither DAC nor right line
    // counts as Aux1, so a row with another register needs a branch here.
    const ChannelGroup group = c.reg == kRegDacLeft || c.reg == kRegDacRight ? ChannelGroup::Dac
                               : c.reg == kRegLineRight                      ? ChannelGroup::Line
                                                                             : ChannelGroup::Aux1;
    LockFlag(group) = c.locked;
    RegisterShadow[c.reg] = c.copy;
    RefreshAllChannels();
    // The refresh has written every strip; those data writes would make the check for no write
    // fail.
    ClearRecordedPortOperations();
    ChipByte = c.elsewhere;
    SetRecordedReadAnswer(AnswerChipByte);

    // Takes a mask of registers that changed and returns the mask of those it showed anew.
    const std::uint32_t shown = FollowChangedRegisters(RegisterBit(c.reg));
    EXPECT_FALSE(AnyDataWrite()) << "a refresh from a change elsewhere writes nothing";
    EXPECT_EQ(shown, c.locked ? 0u : RegisterBit(c.reg));
    EXPECT_EQ(Shadow(c.reg), c.locked ? c.copy : c.elsewhere);
    ExpectShown(c.shown);
    const std::string slider = std::to_string(c.shown.front().id);
    const QString level = QString::fromUtf8(c.level).replace(QLatin1Char('-'), kMinus);
    EXPECT_EQ(Level(c.shown.front().id), level) << slider;
    EXPECT_EQ(Tip(c.shown.front().id), level) << slider;

    // Leaves only port operations of the user's step, which must build on the byte now shown.
    ClearRecordedPortOperations();
    Perform(c.step);
    ASSERT_FALSE(CodecWrites().empty());
    EXPECT_EQ(CodecWrites().back(), (RegisterWrite{c.reg, c.written}));
}

INSTANTIATE_TEST_SUITE_P(Panel, StripFollows, ::testing::ValuesIn(FollowCases), CaseName<FollowCase>);

// Only the strips named are read; a byte as the copy has it shows nothing
// anew; a read that finds no answer leaves the strip as it was.
TEST_F(PanelTest, OnlyChangedStripsThatDifferAreShownAnew)
{
    RegisterShadow[kRegMono] = 0x03;
    RegisterShadow[kRegLoopback] = 0x04;
    RefreshAllChannels();
    ClearRecordedPortOperations();
    // The same byte as the copy of mono, so the read succeeds but finds no difference.
    ChipByte = 0x03;
    SetRecordedReadAnswer(AnswerChipByte);
    EXPECT_EQ(FollowChangedRegisters(RegisterBit(kRegMono)), 0u) << "the copy's byte";
    std::vector<std::uint8_t> read;
    // The value written to the index port is the register about to be read, so this list shows
    // which registers the follow asked for.
    for (const PortOperation& op : RecordedPortOperations())
        if (op.kind == PortOperation::Write && op.port == kBasePort) read.push_back(op.value);
    EXPECT_EQ(read, std::vector<std::uint8_t>{kRegMono});

    SetRecordedGrant(EACCES);  // a pair that is denied: no read is answered
    // Forgets the access already granted, so that the next access has to ask again and meets the
    // refusal.
    PortAccessBase = 0;
    // Differs from the copy 0x04, so a read that did get through would change the copy and be
    // noticed.
    ChipByte = 0x0F;
    CaptureStderr([] { EXPECT_EQ(FollowChangedRegisters(RegisterBit(kRegLoopback)), 0u); });
    EXPECT_EQ(Shadow(kRegLoopback), 0x04);
    // The grant, the access base and the answer are globals, and are put back for the tests that
    // follow.
    SetRecordedGrant(0);
    PortAccessBase = 0;  // asked for again by the next access
    SetRecordedReadAnswer(nullptr);
}

TEST_F(PanelTest, ControlsAreNamedAfterTheirGroupsAsShown)
{
    WinSetWindowText(WinWindowFromID(MainWindow, ID_LINE_LABEL), "Tape");
    // The names are built from the label texts at the time of the call, so it has to follow the
    // change of the label.
    NameControls();
    // clang-format off
    const std::pair<ULONG, const char*> names[] = {
        {ID_DAC_LEFT, "DAC left level"},   {ID_DAC_RIGHT_ON, "DAC right on"}, {ID_DAC_BOTH, "DAC Both"},
        {ID_DAC_LOCK, "DAC Lock"},         {ID_LINE_LEFT, "Tape left level"}, {ID_LINE_BOTH, "Tape Both"},
        {ID_ADC_LEFT_SOURCE, "ADC left source"}, {ID_ADC_RIGHT_BOOST, "ADC right +20dB"},
        {ID_MONO, "Mono level"},           {ID_MONO_BYPASS, "Mono bypass"},   {ID_MONO_OUT_MUTE, "Mono output mute"},
        {ID_MONO_ON, "Mono on"},           {ID_LOOP, "Loop level"},           {ID_LOOP_ON, "Loop on"},
        {ID_LOOP_LOCK, "Loop Lock"},
    };
    // clang-format on
    for (const auto& [id, name] : names) EXPECT_EQ(Widget(id)->accessibleName(), name) << id;
}

TEST_F(PanelTest, WithoutAPortTheStripsSayHowToSetOne)
{
    // A base port of 0 stands for no port set; the strips are then disabled and their tooltips
    // replaced by the hint.
    Settings.basePort = 0;
    UpdateEnabledControls();
    for (ULONG id : {ID_DAC_LEFT, ID_DAC_LEFT_ON, ID_ADC_LEFT_SOURCE, ID_MONO_BYPASS, ID_LINE_BOTH}) {
        EXPECT_TRUE(Tip(id).contains("Settings") && Tip(id).contains("Base Port"))
            << id << " " << Tip(id).toStdString();
        EXPECT_FALSE(Widget(id)->isEnabled());
    }
    // A refresh normally sets the level text as the slider's tooltip, so this is the call that
    // could overwrite the hint.
    RefreshAllChannels();
    EXPECT_TRUE(Tip(ID_DAC_LEFT).contains("Base Port")) << "a refresh keeps the hint";

    Settings.basePort = kBasePort;
    UpdateEnabledControls();
    EXPECT_EQ(Tip(ID_DAC_LEFT), "0.0 dB");
    EXPECT_EQ(Tip(ID_DAC_LEFT_ON), "ticked: sound on");
    // The bypass box has no tooltip of its own, so the hint must be removed rather than replaced.
    EXPECT_EQ(Tip(ID_MONO_BYPASS), "");
}

}  // namespace
