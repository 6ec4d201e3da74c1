// The virtual CS4231A: its chip rules, its state file and its trace.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "tests/support/capture_stderr.h"
#include "tests/support/codec_support.h"
#include "platform/process/wait_interrupt.h"

// Run once, on the thread that waits for the chip's lock, as it opens the
// holder's entry in /proc to see whether it is gone; then the open goes on.
std::function<void()> AsTheWaiterLooksAtTheHolder;
// Stands in front of the C library's open for the whole test program, since a definition in the
// executable is found first. That is how a test gets to run code at the exact moment the chip's
// lock wait looks at the holder, without any hook in the chip's own code. Every call still ends in
// the real open with the same path, flags and mode.
extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    // The hook is emptied before it is called, so it runs once, and the open calls it makes itself
    // pass straight through instead of starting it again. Paths under /proc/self/ are left out
    // because they are this process looking at its own threads, not at a holder.
    if (AsTheWaiterLooksAtTheHolder && std::strncmp(path, "/proc/self/", 11) != 0 && std::strstr(path, "/task/"))
        std::exchange(AsTheWaiterLooksAtTheHolder, nullptr)();
    using Real = int (*)(const char*, int, ...);
    // RTLD_NEXT searches the libraries loaded after this program, so it finds the library's open
    // and not this function, which would call itself without end. Being static, the lookup is done
    // on the first call only.
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

namespace {

// Eight bytes: the low 22 bits are the holder's thread id, the bits above them its start time, and
// bit 63 says that someone sleeps on the lock. Zero is a free lock. The tests below read and forge
// the word through the file, beside the mapping.
constexpr off_t kLockWord = 16;  // in the state file

// R0 takes the register number and R1 carries the byte of the register chosen there, so an access
// to one register is two port operations in this order.
constexpr std::uint32_t kIndex = kBase;
constexpr std::uint32_t kData = kBase + 1;

// Leaves `index` selected and adds two entries to the trace, which the tests that count entries
// rely on. Gives 0xFF when the chip does not answer, so tests that look for a refusal first store
// some other byte.
std::uint8_t ReadRegister(std::uint8_t index)
{
    VirtualCodecPortWrite(kIndex, index);
    return VirtualCodecPortRead(kData);
}

// Nothing is returned, so a write the chip drops shows only when the register is read back. The
// two steps are separate operations: if the first were lost and the second made, the byte would
// land in whichever register was selected before.
void WriteRegister(std::uint8_t index, std::uint8_t value)
{
    VirtualCodecPortWrite(kIndex, index);
    VirtualCodecPortWrite(kData, value);
}

// Gives each test a new chip at its power-on values, in a folder of its own. The chip functions
// take no handle: they act on the one chip this process has mapped, so a test that opens another
// file or base moves all later calls to it. `scratch` must stay declared before `statePath`, which
// is built from it.
class ChipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A failed assertion here keeps the test body from running, so no test works on the chip
        // that an earlier one left mapped.
        ASSERT_TRUE(OpenVirtualCodec(statePath, kBase, &error)) << error;
    }
    ScratchFolder scratch;
    const std::string statePath = scratch / "chip.state";
};

TEST_F(ChipTest, StartsWithThePowerOnValuesInMode2)
{
    constexpr std::uint8_t expected[kVirtualRegisterCount] = {
        0x00, 0x00, 0x88, 0x88, 0x88, 0x88, 0x80, 0x80, 0x00, 0x08, 0x00, 0x00, 0xca, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa0, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    // Indexes 16 and up reach their own registers only in MODE 2. In MODE 1 this loop would read
    // the lower half twice and fail at I18, which would show I2's 0x88 instead of 0x00.
    for (std::uint8_t index = 0; index < kVirtualRegisterCount; ++index)
        EXPECT_EQ(ReadRegister(index), expected[index]) << "I" << int(index);
}

TEST_F(ChipTest, DataWritesKeepWhatTheChipLetsThem)
{
    // The cases share one chip and run in order. Clearing bit 6 of I12 (0xca to 0x8a) puts the
    // chip in MODE 1, where I18, I25 and I26 are out of reach, so the I12 cases come after those.
    // The last one writes 0xFF, of which only bit 6 is taken, and 0x8a becomes 0xca again.
    const struct {
        const char* name;
        std::uint8_t reg;
        std::uint8_t written;
        std::uint8_t reads;
    } cases[] = {
        {"a mixer register keeps all eight bits", 6, 0xFF, 0xFF},
        {"so does the loopback", 13, 0xFE, 0xFE},
        {"and the mono register", 26, 0x5A, 0x5A},
        {"a MODE 2 register too", 18, 0x9F, 0x9F},
        {"I11 is read-only", 11, 0xFF, 0x00},
        {"I25 is read-only", 25, 0x00, 0xa0},
        {"I12 takes only bit 6, here clearing it", 12, 0x00, 0x8a},
        {"I12 ignores every other bit", 12, 0xFF, 0xca},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRegister(c.reg, c.written);
        EXPECT_EQ(ReadRegister(c.reg), c.reads);
        // The peek reads the stored byte without the ports, so a chip that merely masked the value
        // on reading would be caught.
        EXPECT_EQ(VirtualCodecPeek(c.reg), c.reads);
    }
}

TEST_F(ChipTest, Mode1IgnoresIndexBit4)
{
    // Different bytes in I2 and I18 let the read show which one answered. With bit 4 dropped,
    // index 18 (0x12) becomes 2 and index 26 (0x1A) becomes 10.
    VirtualCodecPoke(2, 0x11);
    VirtualCodecPoke(18, 0x22);
    VirtualCodecSetMode(1);
    EXPECT_EQ(ReadRegister(18), 0x11) << "I18 reaches I2";
    WriteRegister(26, 0x33);
    EXPECT_EQ(VirtualCodecPeek(10), 0x33) << "I26 reaches I10";
    EXPECT_EQ(VirtualCodecPeek(26), 0xa0) << "I26 itself is out of reach";
    EXPECT_EQ(VirtualCodecPortRead(kIndex), 26) << "R0 still reads back bit 4";

    VirtualCodecSetMode(2);
    // I18 still holds its 0x22: MODE 1 hid the upper registers but did not change them.
    EXPECT_EQ(ReadRegister(18), 0x22);
    EXPECT_EQ(ReadRegister(12), 0xca);
}

TEST_F(ChipTest, PortsBesideTheRegistersAnswerAsTheChipDoes)
{
    const struct {
        const char* name;
        std::uint32_t port;
        std::uint8_t reads;
    } cases[] = {
        {"below the base nothing answers", kBase - 1, 0xFF},
        {"R2 status is present", kBase + 2, 0x00},
        {"R3 PIO data is present", kBase + 3, 0x00},
        {"past R3 nothing answers", kBase + 4, 0xFF},
        {"another card's base", 0x530, 0xFF},
        {"the top port", 0xFFFF, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // I6 is selected first, so that if the stray 0x5C were taken for a data write it would
        // replace I6's 0x80, and if it were taken for an index write the read of R0 would no
        // longer give 6.
        VirtualCodecPortWrite(kIndex, 6);
        VirtualCodecPortWrite(c.port, 0x5C);
        EXPECT_EQ(VirtualCodecPortRead(c.port), c.reads);
        EXPECT_EQ(VirtualCodecPortRead(kIndex), 6) << "the index is untouched";
        EXPECT_EQ(VirtualCodecPeek(6), 0x80) << "no register changed";
    }
    VirtualCodecPortWrite(kIndex, 0xFF);
    EXPECT_EQ(VirtualCodecPortRead(kIndex), 0x7F) << "INIT reads 0; TRD, MCE and the index read back";
}

TEST_F(ChipTest, ResetRestoresPowerOnValuesAndPokeBypassesTheRules)
{
    // I25 gets a byte no port write could give it. The refused 0x34 must then leave 0x12, which
    // shows that the register is kept from writes and does not simply answer with a fixed value.
    VirtualCodecPoke(25, 0x12);
    EXPECT_EQ(ReadRegister(25), 0x12);
    WriteRegister(25, 0x34);
    EXPECT_EQ(ReadRegister(25), 0x12);
    WriteRegister(6, 0x3F);
    // The reset has to bring back MODE 2 as well: were the chip still in MODE 1, the read of I25
    // below would reach I9 and give 0x08.
    VirtualCodecSetMode(1);

    VirtualCodecReset();
    EXPECT_EQ(ReadRegister(6), 0x80);
    EXPECT_EQ(ReadRegister(25), 0xa0);
    EXPECT_EQ(ReadRegister(12), 0xca);
}

TEST_F(ChipTest, TraceHoldsEveryOperationWithItsCaller)
{
    WriteRegister(6, 0x3F);
    VirtualCodecPortRead(0x530);
    const std::vector<TraceEntry> trace = TraceAfter(0);
    // Two entries come from the register write and one from the read of a port outside the chip,
    // which is recorded too, with the 0xFF it gave.
    ASSERT_EQ(trace.size(), 3u);
    const struct {
        std::uint32_t port;
        std::uint8_t value;
        bool isWrite;
    } expected[] = {{kIndex, 0x06, true}, {kData, 0x3F, true}, {0x530, 0xFF, false}};
    for (std::size_t i = 0; i < trace.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(trace[i].seq, i + 1);
        EXPECT_EQ(trace[i].port, expected[i].port);
        EXPECT_EQ(trace[i].value, expected[i].value);
        EXPECT_EQ(trace[i].isWrite, expected[i].isWrite);
        EXPECT_EQ(trace[i].pid, getpid());
        EXPECT_EQ(trace[i].tid, gettid());
        if (i > 0) {
            EXPECT_GE(trace[i].timeNs, trace[i - 1].timeNs);
        }
    }
    // The argument is the last sequence number already seen, and numbering starts at 1. After 2
    // only entry 3 is left, and after 0 comes everything still held.
    EXPECT_EQ(TraceAfter(2).size(), 1u);
    EXPECT_EQ(VirtualTraceLastSeq(), 3u);
}

TEST_F(ChipTest, TraceKeepsTheLatestOperationsWhenFull)
{
    // Ten more than fit, so entries 1 to 10 are overwritten and the oldest left is 11. Numbers are
    // not reused or shifted when that happens, which lets a reader notice that it missed some.
    const std::size_t total = kTraceCapacity + 10;
    for (std::size_t i = 0; i < total; ++i) VirtualCodecPortWrite(kIndex, static_cast<std::uint8_t>(i & 0x1F));
    const std::vector<TraceEntry> trace = TraceAfter(0);
    ASSERT_EQ(trace.size(), kTraceCapacity);
    EXPECT_EQ(trace.front().seq, 11u);
    EXPECT_EQ(trace.back().seq, total);
    EXPECT_EQ(trace.back().value, (total - 1) & 0x1F);
}

TEST_F(ChipTest, TheStateOutlivesTheMappingAndIsPrivate)
{
    WriteRegister(6, 0x2A);
    std::string error;
    ASSERT_TRUE(OpenVirtualCodec(statePath, kBase, &error)) << error;
    EXPECT_EQ(ReadRegister(6), 0x2A);
    // Two entries from before the second open and two from the read after it. A trace begun anew
    // would hold only two.
    EXPECT_EQ(TraceAfter(0).size(), 4u) << "the trace lives on too";

    struct stat info;
    ASSERT_EQ(lstat(statePath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The state file is the only entry in the folder, so whatever the open used while making it
    // has been renamed or removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1) << "no draft left";
}

TEST_F(ChipTest, AnotherBaseMovesTheChip)
{
    std::string error;
    // The registers come from the same file, but the base is the one given to this open: I6
    // answers at 0x221, and the old data port is now outside the chip.
    ASSERT_TRUE(OpenVirtualCodec(statePath, 0x220, &error)) << error;
    VirtualCodecPortWrite(0x220, 6);
    EXPECT_EQ(VirtualCodecPortRead(0x221), 0x80);
    EXPECT_EQ(VirtualCodecPortRead(kData), 0xFF);
}

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ChipFile, UnusableFilesAreRefusedAndLeftAsTheyAre)
{
    ScratchFolder scratch;
    const std::string good = scratch / "good.state";
    std::string error;
    ASSERT_TRUE(OpenVirtualCodec(good, kBase, &error)) << error;
    // The length of a valid file, for the case that must get past the size check and be refused
    // for its contents.
    const std::size_t size = Contents(good).size();

    // clang-format off
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;
    } cases[] = {
        {"too short", [](const std::string& p) { std::ofstream(p) << "hello"; }, "has 5 bytes"},
        {"right size, wrong format",
         [size](const std::string& p) { std::ofstream(p, std::ios::binary) << std::string(size, 'x'); },
         "not a virtual codec state"},
        {"a symbolic link", [good](const std::string& p) { symlink(good.c_str(), p.c_str()); }, "symbolic link"},
        {"a dangling symbolic link",
         [&scratch](const std::string& p) { symlink((scratch / "nowhere").c_str(), p.c_str()); },
         "symbolic link"},
        {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }, "Is a directory"},
        // Whoever may write it could forge the lock word.
        {"writable by its group",
         [good](const std::string& p) {
             std::filesystem::copy_file(good, p);
             // The mode is set after the copy because the copy takes over the permissions of the
             // good file. One write bit beyond 0600 is enough to be refused, though the contents
             // are valid.
             chmod(p.c_str(), 0620);
         },
         "may be written by other users"},
        {"writable by anyone",
         [good](const std::string& p) {
             std::filesystem::copy_file(good, p);
             chmod(p.c_str(), 0602);
         },
         "may be written by other users"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `c` refers to the array's own element, so the subtraction gives its position: bad-0,
        // bad-1 and so on, a new path for each case.
        const std::string path = scratch / (std::string("bad-") + std::to_string(&c - cases));
        c.make(path);
        struct stat before;
        // lstat looks at the link itself, where stat would follow it and fail on the dangling one.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        const std::string contents = S_ISREG(before.st_mode) ? Contents(path) : "";

        error.clear();
        EXPECT_FALSE(OpenVirtualCodec(path, kBase, &error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;

        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        // The mode holds the file type and the permissions, so this catches a link replaced by a
        // file as well as permissions tightened on the way to the refusal.
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(Contents(path), contents);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(scratch / "nowhere")) << "nothing made through a link";
    EXPECT_EQ(Contents(good).size(), size);
}

TEST(ChipFile, RefusalKeepsTheChipMappedBefore)
{
    ScratchFolder scratch;
    std::string error;
    ASSERT_TRUE(OpenVirtualCodec(scratch / "chip.state", kBase, &error)) << error;
    WriteRegister(6, 0x15);
    std::ofstream(scratch / "bad.state") << "x";
    // The new file has to be judged before the old mapping is given up. Otherwise a mistyped path
    // would leave the process without a chip.
    EXPECT_FALSE(OpenVirtualCodec(scratch / "bad.state", kBase, &error));
    EXPECT_EQ(ReadRegister(6), 0x15);
}

// Two processes on one file: each operation is whole, and each sees the
// other's writes.
TEST_F(ChipTest, TwoProcessesShareOneChip)
{
    constexpr int kWrites = 20000;
    const auto hammer = [](std::uint8_t value) {
        for (int i = 0; i < kWrites; ++i) VirtualCodecPortWrite(kIndex, value);
    };
    // The child inherits the mapping, so both work on the same state without the child opening the
    // file again.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        hammer(7);
        WriteRegister(19, 0x5D);
        // Leaves without running destructors, which would remove the scratch folder while the
        // parent still uses it.
        _exit(0);
    }
    hammer(6);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(VirtualCodecPeek(19), 0x5D);
    // 20000 index writes from each process, plus the index and data writes of the child's one
    // register write: 40002. The peek just above is not traced.
    EXPECT_EQ(VirtualTraceLastSeq(), 2u * kWrites + 2) << "no operation lost";
    std::map<pid_t, int> perProcess;
    std::map<pid_t, std::uint8_t> valueOf;
    std::uint64_t seq = 0;
    for (const TraceEntry& entry : TraceAfter(0)) {
        // Starting from 1 without a gap also needs a trace large enough to hold all 40002 entries.
        EXPECT_EQ(entry.seq, ++seq);
        if (entry.port != kIndex) continue;
        ++perProcess[entry.pid];
        valueOf[entry.pid] = entry.value;
        EXPECT_EQ(entry.tid, entry.pid);
    }
    EXPECT_EQ(perProcess[getpid()], kWrites);
    // One more than the parent, for the index write that selects I19. It is also the child's last
    // one, hence the 19 below.
    EXPECT_EQ(perProcess[child], kWrites + 1);
    EXPECT_EQ(valueOf[getpid()], 6);
    EXPECT_EQ(valueOf[child], 19);
}

// A process that dies holding the chip's lock must not wedge the chip for
// the others. A hang here ends the test through the alarm.
TEST_F(ChipTest, AProcessThatDiedInsideAnOperationDoesNotWedgeTheChip)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VirtualCodecAbandonLock();
        _exit(0);
    }
    int status = 0;
    // The child must be reaped before the chip is used, because a process that has ended but was
    // not waited for still has its entry in /proc.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    alarm(20);
    WriteRegister(6, 0x3F);
    alarm(0);
    EXPECT_EQ(ReadRegister(6), 0x3F);
}

// CPU time of the calling thread alone. Time asleep does not count, so the difference between two
// readings tells a sleeping wait from a spinning one, however long it took.
double ThreadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The waiter sleeps, gives up after a bounded time with one line, and the
// chip does not answer while that holder keeps the lock: no hang, no spin.
TEST_F(ChipTest, AHolderThatNeverLetsGoIsGivenUpOnWithOneLine)
{
    WriteRegister(6, 0x15);
    const pid_t child = StoppedLockHolder();
    double cpu = 0;
    alarm(20);
    const std::string error = CaptureStderr([&] {
        // Only the first access is measured, the one that meets the held lock first. The ones
        // after it must be refused as well without adding a second line.
        const double before = ThreadCpuSeconds();
        VirtualCodecPortWrite(kIndex, 6);
        cpu = ThreadCpuSeconds() - before;
        EXPECT_EQ(VirtualCodecPortRead(kData), 0xFF);
        VirtualCodecPortWrite(kData, 0x3F);
        EXPECT_EQ(VirtualCodecPeek(6), 0xFF);
    });
    alarm(0);
    EXPECT_EQ(LineCount(error), 1) << error;
    EXPECT_NE(error.find("thread " + std::to_string(child) + " has held the chip's lock"), std::string::npos) << error;
    EXPECT_LT(cpu, 0.25) << "the wait sleeps";

    EndChild(child);
    // Whether the holder is gone is looked at every 10 ms, not on every access.
    EXPECT_TRUE(WaitUntil([] { return ReadRegister(6) == 0x15; }))
        << "nothing was written while it was held; the chip answers again";
}

// The word names a live thread, but one that started at another time: the
// thread that took the lock is gone (its id came back after a reboot, or
// after it ended), and the lock is taken over at once.
TEST_F(ChipTest, AHolderWhoseIdWasReusedIsTakenOver)
{
    const pid_t child = StoppedLockHolder();
    const int fd = open(statePath.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::uint64_t word = 0;
    ASSERT_EQ(pread(fd, &word, sizeof word, kLockWord), ssize_t(sizeof word));
    ASSERT_EQ(word & 0x3FFFFF, std::uint64_t(child)) << "the word names the holder's thread";
    // Flipping a bit gives a different start time whatever it was, and bit 40 lies clear of the
    // thread id. The child is still alive and stopped, so the start time is the only thing that
    // tells the waiter its holder is gone.
    word ^= std::uint64_t{1} << 40;  // another start time
    ASSERT_EQ(pwrite(fd, &word, sizeof word, kLockWord), ssize_t(sizeof word));
    close(fd);

    alarm(20);
    const std::string error = CaptureStderr([] { WriteRegister(6, 0x3F); });
    alarm(0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadRegister(6), 0x3F);
    EndChild(child);
}

// A word that names no holder (a thread id and a start time) was never
// written by one, and no one will let it go: it is cleared at once, quietly.
TEST_F(ChipTest, AWordThatNamesNoHolderIsCleared)
{
    constexpr std::uint64_t kSleepers = std::uint64_t{1} << 63;
    // The main thread's id equals the process id, so a check that only asked whether the thread
    // exists would take this word for a held lock.
    const std::uint64_t liveThread = std::uint64_t(getpid());  // this one: alive, whatever the start
    const struct {
        const char* name;
        std::uint64_t word;
    } cases[] = {
        {"the sleeper bit alone", kSleepers},
        {"a live thread with start time 0", liveThread},
        {"a live thread with start time 0, sleepers", liveThread | kSleepers},
        {"a start time without a thread", std::uint64_t{12345} << 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRegister(6, 0x15);
        const int fd = open(statePath.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, &c.word, sizeof c.word, kLockWord), ssize_t(sizeof c.word));
        alarm(20);
        bool poked = false;
        const std::string error = CaptureStderr([&] {
            // A port operation meets the forged word first and clears it, and the poke then shows
            // that a direct access can take the lock too.
            EXPECT_EQ(ReadRegister(6), 0x15);
            poked = VirtualCodecPoke(7, 0x2A);
        });
        alarm(0);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(poked);
        EXPECT_EQ(VirtualCodecPeek(7), 0x2A);
        // Begins at 1 so that the zero checked below has to come from the file.
        std::uint64_t word = 1;
        ASSERT_EQ(pread(fd, &word, sizeof word, kLockWord), ssize_t(sizeof word));
        EXPECT_EQ(word, 0u) << "the word is free again";
        close(fd);
    }
}

// The direct accesses of the tool give up as the port operations do, and
// say that they changed nothing.
TEST_F(ChipTest, DirectAccessesAgainstAHolderThatNeverLetsGoChangeNothing)
{
    VirtualCodecPoke(6, 0x15);
    const pid_t child = StoppedLockHolder();
    alarm(20);
    // The captured text is not checked here. Capturing it keeps the expected complaint out of the
    // test's output.
    CaptureStderr([] {
        EXPECT_FALSE(VirtualCodecPoke(6, 0x3F));
        EXPECT_FALSE(VirtualCodecReset());
        EXPECT_FALSE(VirtualCodecSetMode(1));
        // Begins true, so the call itself has to clear it. A count of 0 alone could as well mean a
        // trace with nothing new in it.
        bool answered = true;
        TraceEntry entry;
        EXPECT_EQ(ReadVirtualTrace(0, &entry, 1, &answered), 0u);
        EXPECT_FALSE(answered);
    });
    alarm(0);
    EndChild(child);
    // 0xFF means only that the chip does not answer yet. The exact byte is checked once it does:
    // 0x3F would mean the poke went through, and 0x80 the reset.
    EXPECT_TRUE(WaitUntil([] { return VirtualCodecPeek(6) != 0xFF; }));
    EXPECT_EQ(VirtualCodecPeek(6), 0x15);
    EXPECT_EQ(VirtualCodecPeek(12) & 0x40, 0x40) << "still MODE 2";
}

// A stop cuts short only a wait on a holder that still holds: one that let
// go before the stop came, while the waiter was looking at it, leaves the
// access to be made whole.
TEST_F(ChipTest, AStopAfterTheHolderLetGoLeavesTheAccessWhole)
{
    WriteRegister(7, 0x15);  // the index is 7 before the write
    const pid_t child = StoppedLockHolder();
    // Runs on the waiter's own thread, inside its open of the holder's entry. The order matters:
    // the lock is freed first and the stop comes second, so when the waiter goes on it finds both.
    // The word is written through the file because the stopped child cannot let go by itself.
    AsTheWaiterLooksAtTheHolder = [this] {
        const int fd = open(statePath.c_str(), O_RDWR);
        const std::uint64_t free = 0;
        EXPECT_EQ(pwrite(fd, &free, sizeof free, kLockWord), ssize_t(sizeof free));
        close(fd);
        InterruptMarkedWaits();
    };
    alarm(20);
    // Only this short-lived thread marks its waits, and the join makes its write complete before
    // the checks below.
    std::thread([] {
        MarkWaitsInterruptible();
        WriteRegister(6, 0x2A);
    }).join();
    alarm(0);
    // Takes back the stop raised in the hook, so that it does not reach waits in later tests of
    // the same process.
    ResumeMarkedWaits();
    EXPECT_FALSE(AsTheWaiterLooksAtTheHolder) << "the waiter never looked at the holder";
    // Had the index write been given up, 7 would still be selected and the 0x2A would have gone to
    // I7, leaving I6 at its power-on 0x80. The two checks together rule that out.
    EXPECT_EQ(VirtualCodecPeek(6), 0x2A) << "the index write was cut short";
    EXPECT_EQ(VirtualCodecPeek(7), 0x15) << "the data went to the register selected before";
    EndChild(child);
}

// A state file cut short while mapped: the chip is gone, the program is not.
TEST_F(ChipTest, AFileCutShortUnderTheMappingLeavesAChipThatIsGone)
{
    WriteRegister(6, 0x15);
    // The mapping stays but has no file behind it any more, so the next touch of it raises SIGBUS.
    // The chip code has to survive that and report it once, on the first access.
    ASSERT_EQ(truncate(statePath.c_str(), 0), 0);
    const std::string error = CaptureStderr([] {
        EXPECT_EQ(ReadRegister(6), 0xFF);
        WriteRegister(6, 0x3F);
        EXPECT_EQ(ReadRegister(6), 0xFF);
        EXPECT_EQ(VirtualTraceLastSeq(), 0u);
    });
    EXPECT_EQ(LineCount(error), 1) << error;
    EXPECT_NE(error.find(statePath + " was cut short"), std::string::npos) << error;
    EXPECT_FALSE(VirtualCodecIsOpen());
    EXPECT_EQ(std::filesystem::file_size(statePath), 0u) << "nothing written to it";

    std::string reason;
    // Losing one state file is not final for the process: opening another gives a working chip.
    ASSERT_TRUE(OpenVirtualCodec(scratch / "again.state", kBase, &reason)) << reason;
    WriteRegister(6, 0x3F);
    EXPECT_EQ(ReadRegister(6), 0x3F);
}

// Only the chip's mapping is guarded: a bus error anywhere else ends the
// process as it would have.
TEST_F(ChipTest, ABusErrorElsewhereStillEndsTheProcess)
{
    const std::string other = scratch / "other";
    const int fd = open(other.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    auto* bytes = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    ASSERT_NE(bytes, MAP_FAILED);
    // The file is emptied after it was mapped, so that reading the page raises the same signal as
    // in the test above, but at an address that is not the chip's.
    ASSERT_EQ(ftruncate(fd, 0), 0);
    // The read happens in a child process that is expected to die, so the test program goes on.
    // `bytes` is volatile so that the compiler cannot drop a read whose result is unused.
    EXPECT_DEATH((void)bytes[0], "");
    close(fd);
}

}  // namespace

namespace {

// ---- What other programs are told ----------------------------------------------------
TEST_F(ChipTest, OnlyAChangedByteMovesTheChangeCount)
{
    WriteRegister(6, 0x11);
    // The order is part of the test, since each case starts from what the one before left. I6
    // holds 0x11 at first, so writing 0x11 again counts nothing while 0x12 does. The first reset
    // has changes to undo, and the second finds every register at its power-on value and leaves
    // the count alone.
    const struct {
        const char* name;
        std::function<void()> act;
        bool counts;
    } cases[] = {
        {"the same byte again", [] { WriteRegister(6, 0x11); }, false},
        {"an index write alone", [] { VirtualCodecPortWrite(kIndex, 7); }, false},
        {"a read", [] { ReadRegister(6); }, false},
        {"a read-only register written", [] { WriteRegister(25, 0x00); }, false},
        {"a new byte", [] { WriteRegister(6, 0x12); }, true},
        {"a poke", [] { VirtualCodecPoke(2, 0x88 ^ 0x80); }, true},
        {"MODE 1", [] { VirtualCodecSetMode(1); }, true},
        {"a reset", [] { VirtualCodecReset(); }, true},
        {"a reset of a chip at power-on", [] { VirtualCodecReset(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t before = VirtualCodecChangeCount();
        c.act();
        EXPECT_EQ(VirtualCodecChangeCount() != before, c.counts);
        // With a timeout of 0 the wait only compares: true if the count has moved from `before`,
        // false if it has not.
        EXPECT_EQ(VirtualCodecWaitForChange(before, 0), c.counts) << "a wait on the count seen returns at once";
    }
}

// Another process's write wakes a watcher asleep on the count; without one,
// the wait ends at its deadline.
TEST_F(ChipTest, AWatcherWakesOnAnotherProcesssChange)
{
    constexpr off_t kChangeCount = 60;  // in the state file
    const std::uint32_t seen = VirtualCodecChangeCount();
    EXPECT_FALSE(VirtualCodecWaitForChange(seen, 20)) << "nothing changed";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Once the parent sleeps on the word, its top bit is set.
        const int fd = open(statePath.c_str(), O_RDONLY);
        // Without this loop the child could write before the parent sleeps, and the test would
        // pass without any wake-up. A failed read ends the child with 2, which the parent's check
        // of the exit status catches.
        for (std::uint32_t word = 0; !(word & 0x80000000u);)
            if (pread(fd, &word, sizeof word, kChangeCount) != sizeof word) _exit(2);
        WriteRegister(3, 0x05);
        _exit(0);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(VirtualCodecWaitForChange(seen, 60000)) << "woken by the child's write";
    // The timeout is 60 seconds, so returning within 30 proves a wake-up. The result alone might
    // not, since the count has changed by the deadline in either case.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "woken, not timed out";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(VirtualCodecPeek(3), 0x05);
}

// A state file made before the count existed has zero where it lies, and
// opens as it is; the count starts there.
TEST(ChipFile, AFileFromBeforeTheChangeCountOpensAsItIs)
{
    ScratchFolder scratch;
    const std::string path = scratch / "old.state";
    std::string error;
    ASSERT_TRUE(OpenVirtualCodec(path, kBase, &error)) << error;
    VirtualCodecPoke(6, 0x21);
    {
        const int fd = open(path.c_str(), O_RDWR);
        const std::uint32_t zero = 0;
        // Puts the file in the form it had without a count. The poke before it had moved the
        // count, so the zero read after reopening comes from here.
        ASSERT_EQ(pwrite(fd, &zero, sizeof zero, 60), static_cast<ssize_t>(sizeof zero));
        close(fd);
    }
    ASSERT_TRUE(OpenVirtualCodec(path, kBase, &error)) << error;
    EXPECT_EQ(VirtualCodecPeek(6), 0x21);
    EXPECT_EQ(VirtualCodecChangeCount(), 0u);
    // A byte that differs from the stored 0x21 moves the count by exactly one, from 0 to 1.
    VirtualCodecPoke(6, 0x22);
    EXPECT_EQ(VirtualCodecChangeCount(), 1u);
}

}  // namespace
