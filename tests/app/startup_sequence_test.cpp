// The main window's message sequences that need no toolkit: built on Qt
// (startup_sequence_test) and on a terminal (startup_sequence_test_text).
#include <string>
#include <vector>

#include "codec/registers.h"
#include "handles/handles.h"
#include "panel/main_window.h"
#include "platform/profile/prf.h"
#include "platform/window/test_access.h"
#include "resources/ids.h"
#include "tests/app/app_fixture.h"

namespace {

// Register numbers in the order startup reads them. The refresh below covers the same twelve but
// writes 0 and 1 right after 7 instead of after 19. The tests compare whole sequences, so moving
// one register in either list fails them.
constexpr std::uint8_t kReadOrder[] = {6, 7, 2, 3, 4, 5, 18, 19, 0, 1, 13, 26};
constexpr std::uint8_t kRefreshOrder[] = {6, 7, 0, 1, 2, 3, 4, 5, 18, 19, 13, 26};

// The reference to an array of exactly twelve makes a list of another length a compile error. The
// value function gets the register number, so a test can give one register a different byte from
// the rest.
std::vector<RegisterAccess> Expected(PortOperation::Kind kind, const std::uint8_t (&order)[12],
                                     std::uint8_t (*value)(std::uint8_t))
{
    std::vector<RegisterAccess> accesses;
    for (std::uint8_t reg : order) accesses.push_back({kind, reg, value(reg)});
    return accesses;
}

bool Enabled(ULONG id) { return WinIsWindowEnabled(WinWindowFromID(MainWindow, id)) != FALSE; }

// The observers are plain functions without captures, so their counts live at namespace scope and
// each test must zero its own before counting.
int StateWrites = 0;
void CountStateWrites(PrfCall call, const char*, const char* key, const char*)
{
    // One key stands for a whole save, so the count is the number of saves and not of keys
    // written.
    if (call == PrfCall::Write && std::string(key) == "DACLock") ++StateWrites;
}

int AnyWrites = 0;
void CountAnyWrites(PrfCall call, const char*, const char*, const char*)
{
    if (call == PrfCall::Write) ++AnyWrites;
}

}  // namespace

TEST_F(MainWindowTest, StartupReadsEveryRegisterThenWritesItBack)
{
    // The profile holds the port as hex digits without a prefix: 534 comes out as 0x534 below.
    WriteProfile("BasePort=534\n");
    OpenMainWindow();

    const std::vector<PortOperation> ops = RecordedPortOperations();
    // Stops the test here when nothing was recorded, since front() on an empty vector is
    // undefined.
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front().kind, PortOperation::Request);
    EXPECT_EQ(ops.front().port, 0x534u);
    EXPECT_EQ(ops.front().last, 0x535u);

    // Twelve reads come first, then twelve writes carrying the byte the reads were answered with,
    // 24 accesses in all.
    std::vector<RegisterAccess> expected =
        Expected(PortOperation::Read, kReadOrder, [](std::uint8_t) { return kReadAnswer; });
    const auto writes = Expected(PortOperation::Write, kRefreshOrder, [](std::uint8_t) { return kReadAnswer; });
    expected.insert(expected.end(), writes.begin(), writes.end());
    EXPECT_EQ(RegisterAccesses(), expected);
    EXPECT_TRUE(Enabled(ID_DAC_LEFT));
    EXPECT_FALSE(Enabled(ID_DAC_LOCK));
}

// Only what the profile holds is restored: a register it has no byte for is
// read from the codec and written back, never written as a byte no one gave.
TEST_F(MainWindowTest, StartupWithRestoreWritesTheProfileValuesAndReadsOnlyTheRest)
{
    WriteProfile("BasePort=534\nRestoreState=1\nDACLeft=3f\nMono=a5\n");
    OpenMainWindow();

    std::vector<RegisterAccess> expected;
    // Two registers have a byte in the profile and drop out, leaving ten reads in their usual
    // order. All twelve are still written.
    for (std::uint8_t reg : kReadOrder)
        if (reg != kRegDacLeft && reg != kRegMono) expected.push_back({PortOperation::Read, reg, kReadAnswer});
    // The return type is spelled out because the conditional mixes int literals with a byte and
    // would give int, and the lambda would then not convert to the function pointer Expected
    // takes.
    const auto writes = Expected(PortOperation::Write, kRefreshOrder, [](std::uint8_t reg) -> std::uint8_t {
        return reg == kRegDacLeft ? 0x3F : reg == kRegMono ? 0xA5 : kReadAnswer;
    });
    expected.insert(expected.end(), writes.begin(), writes.end());
    EXPECT_EQ(RegisterAccesses(), expected);
}

TEST_F(MainWindowTest, StartupWithTheWholeStateRestoredReadsNothing)
{
    std::string profile = "BasePort=534\nRestoreState=1\n";
    // All twelve keys are needed: leaving one out would bring back the read of its register.
    for (const char* key : {"DACLeft", "DACRight", "ADCLeft", "ADCRight", "AUX1Left", "AUX1Right", "AUX2Left",
                            "AUX2Right", "LineLeft", "LineRight", "Mono", "Loopback"})
        profile += std::string(key) + "=3c\n";
    WriteProfile(profile);
    OpenMainWindow();

    EXPECT_EQ(RegisterAccesses(),
              Expected(PortOperation::Write, kRefreshOrder, [](std::uint8_t) -> std::uint8_t { return 0x3C; }));
}

TEST_F(MainWindowTest, StartupWithoutPortTouchesNoPortAndLeavesStripsDisabled)
{
    // No profile is written first, so there is no base port to request.
    OpenMainWindow();
    EXPECT_TRUE(RecordedPortOperations().empty());
    EXPECT_FALSE(Enabled(ID_DAC_LEFT));
    EXPECT_FALSE(Enabled(ID_ADC_LEFT_SOURCE));
    for (ULONG button : {ID_SETTINGS, ID_ABOUT, ID_EXIT}) EXPECT_TRUE(Enabled(button));
}

TEST_F(MainWindowTest, TwoCloseMessagesSaveTwiceAndTheLoopEndsAtTheFirstQuit)
{
    OpenMainWindow();
    // Set after the window is open, so writes made during startup are not counted.
    SetPrfObserver(CountStateWrites);
    StateWrites = 0;
    // Both closes are queued before the loop runs. The first saves and posts its quit behind the
    // second close, which saves and posts another; the loop ends at the first quit and leaves one
    // message.
    WinPostMsg(MainWindow, WM_CLOSE, 0, 0);
    WinPostMsg(MainWindow, WM_CLOSE, 0, 0);
    RunUntilQuit();
    EXPECT_EQ(StateWrites, 2);
    QMSG rest;
    ASSERT_TRUE(PmTakePostedMsg(&rest));
    EXPECT_EQ(rest.msg, WM_QUIT) << "the second close's quit is still queued";
}

TEST_F(MainWindowTest, QuitWithoutCloseSavesNothing)
{
    OpenMainWindow();
    // Counts a write of any key here, since even one would mean that something was saved.
    SetPrfObserver(CountAnyWrites);
    AnyWrites = 0;
    WinPostMsg(MainWindow, WM_QUIT, 0, 0);
    RunUntilQuit();
    EXPECT_EQ(AnyWrites, 0);
    EXPECT_EQ(ProfileText(), "");
}
