// The direct ports' pair lock, across processes, on a bus that shows every
// port operation in order: the virtual chip's ports with the direct row's
// lock, through the port layer's register accesses.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <map>

#include "platform/ports/backend.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/codec_support.h"
#include "tests/support/port_clock.h"

namespace {

constexpr std::uint32_t kIndex = kBase;
constexpr std::uint32_t kData = kBase + 1;

class LockedVirtualBackend : public VirtualChipPorts {
protected:
    PortStatus HoldPair(std::uint32_t base) override { return DirectPorts.HoldPair(base); }
    void ReleasePair() override { DirectPorts.ReleasePair(); }
};
LockedVirtualBackend LockedVirtualPorts;

class DirectLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(OpenVirtualCodec(scratch / "chip.state", kBase, &error)) << error;
        DirectPortsUseLockFolder(folder.c_str());
        ASSERT_TRUE(SelectPortBackend(&LockedVirtualPorts, &error)) << error;
        ASSERT_EQ(RequestPortAccess(kBase, kBase + 1).code, PortCode::Ok);
    }
    void TearDown() override { SelectPortBackend(nullptr); }

    ScratchFolder scratch;
    const std::string folder = scratch / "locks";
};

// Index writes whose next operation on the bus is not their own data access.
int SplitPairs(std::uint64_t after)
{
    const std::vector<TraceEntry> trace = TraceAfter(after);
    int split = 0;
    for (std::size_t at = 0; at < trace.size(); ++at)
        if (trace[at].port == kIndex && trace[at].isWrite &&
            (at + 1 == trace.size() || trace[at + 1].port != kData || trace[at + 1].pid != trace[at].pid))
            ++split;
    return split;
}

TEST_F(DirectLockTest, TwoProcessesKeepEachOthersPairsWhole)
{
    constexpr int kWrites = 20000;
    const std::uint64_t before = VirtualTraceLastSeq();
    const auto hammer = [](std::uint8_t reg, std::uint8_t value) {
        for (int i = 0; i < kWrites; ++i)
            if (!PortWriteRegister(kBase, reg, value)) return false;
        return true;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(hammer(2, 0x22) ? 0 : 1);
    EXPECT_TRUE(hammer(3, 0x33));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(VirtualTraceLastSeq() - before, 4u * kWrites);
    EXPECT_EQ(SplitPairs(before), 0);
    EXPECT_EQ(VirtualCodecPeek(2), 0x22);
    EXPECT_EQ(VirtualCodecPeek(3), 0x33);
    for (std::uint8_t reg = 0; reg < 32; ++reg) {
        if (reg == 2 || reg == 3) continue;
        EXPECT_NE(VirtualCodecPeek(reg), 0x22) << "I" << int(reg);
        EXPECT_NE(VirtualCodecPeek(reg), 0x33) << "I" << int(reg);
    }

    struct stat info {};
    ASSERT_EQ(stat((folder + "/534.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "made where it was missing, for its owner alone";
}

// A holder that never lets go (stopped) is given up on after a second with
// one line; for a second after that the accesses give up at once; once it
// is gone (the kernel lets its lock go) the pair answers again.
TEST_F(DirectLockTest, AStoppedHolderIsGivenUpOnWithOneLine)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!DirectPorts.HoldPair(kBase).ok()) _exit(1);
        for (;;) raise(SIGSTOP);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));

    const std::uint64_t before = VirtualTraceLastSeq();
    std::chrono::steady_clock::duration first{}, second{};
    alarm(20);
    const std::string error = CaptureStderr([&] {
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(PortWriteRegister(kBase, 6, 0x3F));
        first = std::chrono::steady_clock::now() - start;
        start = std::chrono::steady_clock::now();
        EXPECT_FALSE(PortWriteRegister(kBase, 6, 0x3F));
        second = std::chrono::steady_clock::now() - start;
    });
    alarm(0);
    EXPECT_EQ(LineCount(error), 1) << error;
    EXPECT_NE(error.find("0x534-0x535: another of Tarvik's processes has held the pair for over a second"),
              std::string::npos)
        << error;
    EXPECT_GE(first, std::chrono::milliseconds(1000)) << "it waited its second";
    EXPECT_LT(second, std::chrono::milliseconds(500)) << "and the next one gave up at once";
    EXPECT_EQ(VirtualTraceLastSeq(), before) << "nothing reached the bus";

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(WaitUntil([] { return PortWriteRegister(kBase, 6, 0x3F); }));
    EXPECT_EQ(VirtualCodecPeek(6), 0x3F);
}

// The lock is kept only where no other user can make or hold it; a lock
// that cannot be had is a lost pair, tried again a second later.
TEST_F(DirectLockTest, AFolderOthersCouldReachIsRefused)
{
    DrivenPortClock clock;
    const std::string other = scratch / "other";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* says;
    } cases[] = {
        {"open to others", [&] { mkdir(other.c_str(), 0755); }, "is not a folder of root's own"},
        {"a symbolic link", [&] { symlink(folder.c_str(), other.c_str()); }, "cannot open"},
        {"a file", [&] { close(open(other.c_str(), O_CREAT | O_WRONLY, 0600)); }, "cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(other);
        c.make();
        DirectPortsUseLockFolder(other.c_str());
        const std::uint64_t before = VirtualTraceLastSeq();
        const std::string error = CaptureStderr([] { EXPECT_FALSE(PortWriteRegister(kBase, 6, 0x3F)); });
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(VirtualTraceLastSeq(), before) << "nothing reached the bus";
        DirectPortsUseLockFolder(folder.c_str());
        EXPECT_FALSE(PortWriteRegister(kBase, 6, 0x15)) << "not before the try";
        clock.Advance(kPortRetryAfter);
        EXPECT_TRUE(PortWriteRegister(kBase, 6, 0x15));
    }
}

}  // namespace
