// The follower over the virtual codec: another process's burst of changes
// reaches the main window as at most one message every 20 ms, the strip shows
// the last byte, and nothing is written back.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "codec/mixer_settings.h"
#include "codec/port_access.h"
#include "codec/registers.h"
#include "handles/handles.h"
#include "panel/change_follow.h"
#include "panel/channel_strips.h"
#include "panel/main_window.h"
#include "platform/ports/backend.h"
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
        ASSERT_TRUE(SelectPortBackend(&VirtualPorts, &error)) << error;
        PortAccessBase = 0;
        ReadAllRegisters();
        FollowFromHere();
        RefreshAllChannels();
        StartFollowing(MainWindow);
    }
    void TearDown() override
    {
        StopFollowing();
        SelectPortBackend(&RecordedPorts);
        PanelTest::TearDown();
    }

    ScratchFolder scratch;
    const std::string statePath = scratch / "chip.state";
};

// As the window procedure does with what the follower posts; the number of
// messages it took.
int TakePosted()
{
    int posted = 0;
    QMSG qmsg;
    while (PmTakePostedMsg(&qmsg))
        if (qmsg.msg == FollowMessage) {
            ++posted;
            FollowChangedRegisters(TakeFollowedChanges());
        }
    return posted;
}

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
