// The lock thread at 1 ms rewrites every group while this thread writes and
// reads other registers; the trace, replayed, shows that every data access
// landed in the register its own thread's index write selected.

#include <array>
#include <map>
#include <span>

#include "lock/lock_thread.h"
#include "tests/support/codec_support.h"

namespace {

// Registers no group holds (none read-only, not the mode register).
constexpr std::uint8_t kOtherRegisters[] = {8, 9, 10, 14, 15, 16, 17, 20, 21, 22, 23, 24, 27, 28, 29, 30, 31};

std::uint8_t LockedValueOf(std::uint8_t reg) { return static_cast<std::uint8_t>(reg * 5 + 0x41); }
// This thread's bytes carry their register in the low five bits.
std::uint8_t OwnValue(std::uint8_t reg, unsigned round) { return static_cast<std::uint8_t>(round << 5 | reg); }

// Follows the bus through the trace, as the chip saw it.
class Replay {
public:
    // Replays what the trace gained since the last call.
    void CatchUp()
    {
        const std::size_t count = ReadVirtualTrace(lastSeq_, entries_.data(), entries_.size());
        for (const TraceEntry& entry : std::span(entries_).first(count)) {
            ASSERT_EQ(entry.seq, lastSeq_ + 1) << "the trace overflowed between two reads";
            lastSeq_ = entry.seq;
            if (entry.port == kBase && entry.isWrite) {
                selectedBy_ = entry.tid;
                selected_ = entry.value & 0x1F;
                continue;
            }
            ASSERT_EQ(entry.port, kBase + 1) << "seq " << entry.seq;
            ASSERT_EQ(selectedBy_, entry.tid) << "seq " << entry.seq << ": another thread's index write came between";
            const bool mine = entry.tid == gettid();
            if (!entry.isWrite) {
                EXPECT_TRUE(mine) << "seq " << entry.seq;
            } else if (mine) {
                EXPECT_EQ(entry.value & 0x1F, selected_) << "seq " << entry.seq;
            } else {
                EXPECT_TRUE(RegisterCopy::IsManaged(selected_)) << "seq " << entry.seq;
                EXPECT_EQ(entry.value, LockedValueOf(selected_)) << "seq " << entry.seq;
            }
            ++dataAccesses_[mine];
        }
    }
    int dataAccesses(bool mine) { return dataAccesses_[mine]; }

private:
    std::vector<TraceEntry> entries_ = std::vector<TraceEntry>(kTraceCapacity);
    std::uint64_t lastSeq_ = 0;
    pid_t selectedBy_ = 0;
    std::uint8_t selected_ = 0;
    std::map<bool, int> dataAccesses_;
};

using StressTest = VirtualChipTest;

TEST_F(StressTest, EveryDataAccessLandsInTheRegisterItsThreadSelected)
{
    for (const ManagedRegister& row : ManagedRegisters) RegisterShadow[row.reg] = LockedValueOf(row.reg);
    for (auto& flag : LockFlags) flag = 1;
    Settings.lockRate = 1;
    OpenLockStartGate();
    StartLockThread();
    ASSERT_NE(LockThreadId, 0u);

    Replay replay;
    std::array<std::uint8_t, kVirtualRegisterCount> lastOwn{};
    unsigned round = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 200; ++i, ++round) {
            const std::uint8_t reg = kOtherRegisters[round % std::size(kOtherRegisters)];
            lastOwn[reg] = OwnValue(reg, round);
            CodecWrite(reg, lastOwn[reg]);
            if (round % 7 == 0) {
                EXPECT_EQ(CodecRead(reg), lastOwn[reg]) << "register " << int(reg);
            }
        }
        replay.CatchUp();
        if (HasFatalFailure()) break;
    }
    StopLockThread();
    replay.CatchUp();

    EXPECT_GT(replay.dataAccesses(false), 12 * 100) << "the lock thread rewrote many times";
    EXPECT_GT(replay.dataAccesses(true), 10000);
    for (const ManagedRegister& row : ManagedRegisters)
        EXPECT_EQ(VirtualCodecPeek(row.reg), LockedValueOf(row.reg)) << "I" << int(row.reg);
    for (const std::uint8_t reg : kOtherRegisters) EXPECT_EQ(VirtualCodecPeek(reg), lastOwn[reg]) << int(reg);
}

}  // namespace
