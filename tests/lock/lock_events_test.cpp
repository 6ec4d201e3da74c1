// The lock thread through the kernel driver's controls (the virtual codec's
// ALSA plugin): another program's set of a locked control is put back at
// once, without waiting for the period; the events of the thread's own
// writes cause nothing; the periodic rewrite still undoes a write made to the
// chip behind the driver's back; a stop cuts the wait on the events short.

#include <chrono>

#include "codec/driver_backend.h"
#include "lock/lock_thread.h"
#include "lock/testing.h"
#include "platform/ports/backend.h"
#include "tests/support/virtual_alsa.h"

namespace {

constexpr std::uint8_t kLeft = 0x13, kRight = 0x2c;  // DAC, unmuted

struct ChipWrite {
    std::uint8_t reg, value;
    bool operator==(const ChipWrite&) const = default;
};

void PrintTo(const ChipWrite& write, std::ostream* out) { *out << "I" << int(write.reg) << "=" << int(write.value); }

class LockEventsTest : public VirtualAlsaTest {
protected:
    void SetUp() override
    {
        VirtualAlsaTest::SetUp();
        OfferDriverBackend();
        ASSERT_TRUE(SelectPortBackend(&AlsaPorts));
        RegisterShadow[kRegDacLeft] = kLeft;
        RegisterShadow[kRegDacRight] = kRight;
        ASSERT_TRUE(WriteRegisterFromShadow(kRegDacLeft) && WriteRegisterFromShadow(kRegDacRight));
        ASSERT_TRUE(DacHoldsTheCopy());
        LockFlag(ChannelGroup::Dac) = 1;
        OpenLockStartGate();
    }
    void TearDown() override
    {
        StopLockThread();
        Settings.lockRate = 0;
        VirtualAlsaTest::TearDown();
    }

    // Starts the thread; the moment, for the period's end.
    std::chrono::steady_clock::time_point Start(std::int32_t rate)
    {
        Settings.lockRate = rate;
        const auto started = std::chrono::steady_clock::now();
        StartLockThread();
        EXPECT_NE(LockThreadId, 0u);
        return started;
    }

    static bool DacHoldsTheCopy()
    {
        return VirtualCodecPeek(kRegDacLeft) == kLeft && VirtualCodecPeek(kRegDacRight) == kRight;
    }

    // The register writes this process's other threads made to the chip after `seq`.
    static std::vector<ChipWrite> ThreadWrites(std::uint64_t seq)
    {
        std::vector<ChipWrite> writes;
        bool indexed = false;
        for (const TraceEntry& entry : TraceAfter(seq)) {
            if (entry.pid != getpid() || entry.tid == gettid() || !entry.isWrite) continue;
            if (!indexed)
                writes.push_back({entry.value, 0});
            else
                writes.back().value = entry.value;
            indexed = !indexed;
        }
        return writes;
    }
};

TEST_F(LockEventsTest, AnotherProgramsSetOfALockedControlIsPutBackAtOnce)
{
    const auto started = Start(kMaxLockRate);
    for (const std::initializer_list<long> set : {std::initializer_list<long>{10, 20}, {40, 63 - kRight}}) {
        const std::uint64_t seq = VirtualTraceLastSeq();
        ASSERT_EQ(SetControlElsewhere("tarvik", "PCM Playback Volume", 0, set), 0);
        EXPECT_TRUE(WaitUntil(DacHoldsTheCopy, std::chrono::milliseconds(8000))) << "put back within the period";
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kMaxLockRate))
            << "before the first periodic rewrite: answered by the event";
        // Only the registers that changed, once (the driver writes both of
        // I6 and I7 at each set of a control: volume and switch, for each
        // register put back): the restore's own events cause no rewrite.
        const std::vector<ChipWrite> writes = ThreadWrites(seq);
        const bool bothSides = *set.begin() != 63 - kLeft && *(set.begin() + 1) != 63 - kRight;
        EXPECT_EQ(writes.size(), bothSides ? 8u : 4u);
        for (const ChipWrite& write : writes)
            EXPECT_TRUE(write.reg == kRegDacLeft || write.reg == kRegDacRight) << "I" << int(write.reg);
        EXPECT_EQ(writes.back(), (ChipWrite{kRegDacRight, kRight}));
    }

    // An unlocked control set elsewhere stays as it was set.
    const std::uint64_t seq = VirtualTraceLastSeq();
    ASSERT_EQ(SetControlElsewhere("tarvik", "Aux Playback Volume", 0, {3, 4}), 0);
    ASSERT_EQ(SetControlElsewhere("tarvik", "PCM Playback Volume", 0, {1, 63 - kRight}), 0);  // a marker
    EXPECT_TRUE(WaitUntil(DacHoldsTheCopy, std::chrono::milliseconds(8000)));
    for (const ChipWrite& write : ThreadWrites(seq)) EXPECT_NE(write.reg, kRegAux1Left) << "AUX1 is not locked";
    EXPECT_EQ(VirtualCodecPeek(kRegAux1Left) & 0x1f, 31 - 3);

    const auto stopping = std::chrono::steady_clock::now();
    StopLockThread();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(kMaxLockRate))
        << "the stop did not wait for the period";
}

// A set made straight to the chip tells the driver nothing: the periodic
// rewrite, which the driver passes on whole, puts it back.
TEST_F(LockEventsTest, TheRewriteEveryPeriodUndoesAWriteBehindTheDriversBack)
{
    Start(5);
    VirtualCodecPoke(kRegDacLeft, 0x00);
    EXPECT_TRUE(WaitUntil(DacHoldsTheCopy));
}

// Nothing locked: the thread waits for a lock, and a set elsewhere stays.
// Locked, the group is put back a period later.
TEST_F(LockEventsTest, WithNothingLockedASetElsewhereStays)
{
    LockFlag(ChannelGroup::Dac) = 0;
    Start(1);
    ASSERT_TRUE(WaitUntil(LockThreadAwaitsTheWindow));
    const std::uint64_t seq = VirtualTraceLastSeq();
    ASSERT_EQ(SetControlElsewhere("tarvik", "PCM Playback Volume", 0, {10, 20}), 0);
    EXPECT_FALSE(DacHoldsTheCopy());
    EXPECT_EQ(ThreadWrites(seq), std::vector<ChipWrite>{});

    LockFlag(ChannelGroup::Dac) = 1;
    NoteLockChange();
    EXPECT_TRUE(WaitUntil(DacHoldsTheCopy));
}

}  // namespace
