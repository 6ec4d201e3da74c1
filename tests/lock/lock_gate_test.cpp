// The start-up gate stays shut for the whole process until opened, so it
// has a program and a single test of its own.

#include "lock/lock_thread.h"
#include "lock/testing.h"
#include "tests/support/codec_support.h"

namespace {

class LockGateTest : public VirtualChipTest {
protected:
    void TearDown() override
    {
        StopLockThread();
        Settings.lockRate = 0;
    }
};

// Its first period over, the thread waits at the gate: a rewrite that was
// going to come without the gate would have come before.
void WaitForTheThreadAtTheGate() { EXPECT_TRUE(WaitUntil(LockThreadAwaitsTheWindow)); }

// Start-up with the copy taken from the codec: the thread starts first, at
// 1 ms, yet its first rewrite writes the values read, never the zeros.
TEST_F(LockGateTest, TheFirstRewriteWaitsForTheStartUpRead)
{
    Settings.lockRate = 1;
    LockFlag(ChannelGroup::Dac) = 1;
    StartLockThread();
    WaitForTheThreadAtTheGate();
    EXPECT_EQ(VirtualTraceLastSeq(), 0u) << "no rewrite before the gate opens";
    StopLockThread();
    EXPECT_EQ(LockThreadId, 0u) << "a stop ends a thread waiting at the gate";

    VirtualCodecPoke(kRegDacLeft, 0x15);
    VirtualCodecPoke(kRegDacRight, 0x96);
    StartLockThread();
    WaitForTheThreadAtTheGate();
    EXPECT_EQ(VirtualTraceLastSeq(), 0u) << "no rewrite before the gate opens";

    ReadAllRegisters();
    const std::uint64_t afterRead = VirtualTraceLastSeq();
    OpenLockStartGate();
    ASSERT_TRUE(WaitUntil([&] { return VirtualTraceLastSeq() >= afterRead + 4; }));
    StopLockThread();

    const std::vector<TraceEntry> rewrite = TraceAfter(afterRead);
    const std::uint8_t expected[][2] = {{0x06, 0x15}, {0x07, 0x96}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rewrite[2 * i].value, expected[i][0]);
        EXPECT_EQ(rewrite[2 * i + 1].value, expected[i][1]);
        EXPECT_NE(rewrite[2 * i].tid, gettid());
    }
    EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), 0x15);
    EXPECT_EQ(VirtualCodecPeek(kRegDacRight), 0x96);
}

}  // namespace
