// The follower over the virtual codec: another process's burst of changes
// reaches the main window as at most one message every 20 ms, the strip shows
// the last byte, and nothing is written back. Idle, it sleeps: over a backend
// that tells and one that tells nothing, it wakes only for the retries, and a
// stop ends its wait at once.

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "codec/mixer_settings.h"
#include "codec/port_access.h"
#include "codec/registers.h"
#include "handles/handles.h"
#include "panel/change_follow.h"
#include "panel/channel_strips.h"
#include "panel/main_window.h"
#include "platform/ports/backend.h"
#include "platform/ports/recorded.h"
#include "platform/window/test_access.h"
#include "resources/ids.h"
#include "tests/panel/panel_fixture.h"
#include "tests/support/codec_support.h"
#include "virtual_codec/ports.h"

namespace {

class FollowTest : public PanelTest {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(OpenVirtualCodec(statePath, kBasePort, &error)) << error;
        PanelTest::SetUp();
        ASSERT_TRUE(SelectPortBackend(Backend(), &error)) << error;
        PortAccessBase = 0;
        ReadAllRegisters();
        FollowFromHere();
        RefreshAllChannels();
        StartFollowing(MainWindow);
    }
    void TearDown() override
    {
        StopFollowing();
        RetryAccessEverySecond(false);
        SelectPortBackend(&RecordedPorts);
        PanelTest::TearDown();
    }
    virtual PortBackend* Backend() { return &VirtualPorts; }

    ScratchFolder scratch;
    const std::string statePath = scratch / "chip.state";
};

// As the window procedure does with what the follower posts; the number of
// follow messages it took, and of retries in *retries.
int TakePosted(int* retries = nullptr)
{
    int posted = 0;
    QMSG qmsg;
    while (PmTakePostedMsg(&qmsg))
        if (qmsg.msg == FollowMessage) {
            ++posted;
            FollowChangedRegisters(TakeFollowedChanges());
        } else if (qmsg.msg == RetryAccessMessage && retries) {
            ++*retries;
        }
    return posted;
}

// The follower's thread, as /proc/self/task shows it; empty where none runs.
std::string FollowerTask()
{
    std::string found;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* task = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == kFollowerThreadName) found = task->d_name;
    }
    closedir(tasks);
    return found;
}

// How often the thread went off the CPU so far: each sleep it woke from, and
// each preemption; -1 once it has ended.
long SwitchesOf(const std::string& task)
{
    std::ifstream status("/proc/self/task/" + task + "/status");
    long switches = -1;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            switches = std::max(switches, 0L) + std::stol(line.substr(line.find(':') + 1));
    return switches;
}

// Over a backend that tells (the virtual codec's futex) and one that tells
// nothing (the recorder, as the direct ports), idle or retrying.
struct IdleCase {
    const char* name;
    bool tells;
    bool retrying;  // switched on while the follower sleeps
    int minRetries, maxRetries;
};
// clang-format off
constexpr IdleCase IdleCases[] = {
    {"Tells",               true,  false, 0, 0},
    {"TellsNothing",        false, false, 0, 0},
    {"TellsWhileRetrying",  true,  true,  1, 2},
    {"NothingWhileRetrying", false, true, 1, 2},
};
// clang-format on

class IdleFollowTest : public FollowTest, public ::testing::WithParamInterface<IdleCase> {
protected:
    PortBackend* Backend() override
    {
        return GetParam().tells ? static_cast<PortBackend*>(&VirtualPorts) : &RecordedPorts;
    }
};

// Over 1.5 s it wakes for nothing but the retries, about one a second; the
// first comes although retrying was switched on while it slept with no
// deadline.
TEST_P(IdleFollowTest, ItWakesOnlyForTheRetries)
{
    const IdleCase& c = GetParam();
    ASSERT_TRUE(WaitUntil([] { return !FollowerTask().empty(); }));
    const std::string task = FollowerTask();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past its first look
    TakePosted();
    const long before = SwitchesOf(task);
    RetryAccessEverySecond(c.retrying);
    int retries = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        TakePosted(&retries);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    TakePosted(&retries);
    const long switches = SwitchesOf(task) - before;
    EXPECT_GE(retries, c.minRetries);
    EXPECT_LE(retries, c.maxRetries);
    // Its wakes: one per retry, one for the switch, and a preemption or two.
    EXPECT_LE(switches, 2 * c.maxRetries + 3) << switches << " times off the CPU in 1.5 s";
}

// A stop ends the wait at once, whatever the follower waits on.
TEST_P(IdleFollowTest, AStopEndsTheWaitAtOnce)
{
    ASSERT_TRUE(WaitUntil([] { return !FollowerTask().empty(); }));
    RetryAccessEverySecond(GetParam().retrying);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // asleep by now
    const auto start = std::chrono::steady_clock::now();
    StopFollowing();
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(FollowerTask().empty());
    EXPECT_LT(spent.count(), 500) << "a stop waited for the follower's wait to end by itself";
}

INSTANTIATE_TEST_SUITE_P(Panel, IdleFollowTest, ::testing::ValuesIn(IdleCases), CaseName<IdleCase>);

TEST_F(FollowTest, ABurstOfChangesIsShownAtMostEveryTwentyMillisecondsWithoutAWrite)
{
    constexpr int kChanges = 300;
    constexpr std::uint8_t kLast = 0x15;
    const std::uint64_t seq = VirtualTraceLastSeq();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Another program sets AUX1 left, level after level; each set whole, so
    // that no read of the panel's comes between its index and its data on
    // the shared bus.
    if (child == 0) {
        for (int i = 0; i < kChanges; ++i) {
            VirtualCodecPoke(kRegAux1Left, static_cast<std::uint8_t>(i % 31));
            usleep(500);
        }
        VirtualCodecPoke(kRegAux1Left, kLast);
        _exit(0);
    }
    int posted = 0;
    bool ended = false;
    EXPECT_TRUE(WaitUntil([&] {
        posted += TakePosted();
        if (!ended) ended = waitpid(child, nullptr, WNOHANG) == child;
        return ended && Shadow(kRegAux1Left) == kLast;
    })) << "the last byte shown";
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(posted, 1);
    EXPECT_LE(posted, spent.count() / 20 + 2) << posted << " messages in " << spent.count() << " ms";
    ExpectShown({{ID_AUX1_LEFT, kLast}, {ID_AUX1_LEFT_ON, 1}});
    for (const TraceEntry& entry : TraceAfter(seq))
        EXPECT_FALSE(entry.pid == getpid() && entry.isWrite && entry.port == kBasePort + 1)
            << "the panel wrote " << int(entry.value);
}

}  // namespace
