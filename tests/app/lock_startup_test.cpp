// Its own process: the lock thread's start-up gate opens once per process.
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <thread>

#include "codec/registers.h"
#include "lock/lock_thread.h"
#include "tests/app/app_fixture.h"

TEST_F(MainWindowTest, TheFirstRewriteComesAfterTheCodecReadAndWritesTheValuesRead)
{
    // DACLock=1 with LockRate=1 puts the DAC pair under the lock thread, the only registers it may
    // write here.
    WriteProfile("BasePort=534\nLockRate=1\nDACLock=1\n");
    OpenMainWindow();
    ASSERT_NE(LockThreadId, 0ul);

    const unsigned long main = pthread_self();
    // Counts the accesses made by a thread other than this one; polled below while the lock thread
    // is still adding to the record.
    auto lockWrites = [main] {
        int n = 0;
        for (const RegisterAccess& a : RegisterAccesses()) n += a.thread != main;
        return n;
    };
    // Bounds the wait, so a lock thread that never writes ends in the assertion below and not in a
    // hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lockWrites() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    StopLockThread();

    const std::vector<RegisterAccess> accesses = RegisterAccesses();
    // The size stands for "no lock access yet"; a valid index is always smaller.
    std::size_t lastRead7 = 0, firstLock = accesses.size();
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        if (accesses[i].thread == main && accesses[i].kind == PortOperation::Read && accesses[i].index == kRegDacRight)
            lastRead7 = i;
        // Only the first foreign access gets in, because firstLock leaves its start value there.
        if (accesses[i].thread != main && firstLock == accesses.size()) firstLock = i;
    }
    ASSERT_LT(firstLock, accesses.size()) << "the lock thread never rewrote";
    EXPECT_GT(firstLock, lastRead7) << "a rewrite came before the codec was read";
    for (const RegisterAccess& a : accesses)
        if (a.thread != main) {
            EXPECT_EQ(a.kind, PortOperation::Write);
            EXPECT_TRUE(a.index == kRegDacLeft || a.index == kRegDacRight);
            EXPECT_EQ(a.value, kReadAnswer) << "the lock thread wrote a value that was never read";
        }
}
