// The port layer: backend selection, denied pairs, the recorder, and the
// runtime folder.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/ports/backend.h"
#include "platform/ports/port_text.h"
#include "platform/ports/service_protocol.h"
#include "platform/process/runtime_dir.h"
#include "platform/process/wait_interrupt.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/codec_support.h"
#include "tests/support/fake_port_service.h"
#include "tests/support/port_clock.h"

namespace {

// Filled by CountDenial and read by the tests. They are atomic because the hardware test makes its
// accesses, and so may have a denial reported, on a second thread as well as its own.
std::atomic<int> Denials{0};
std::atomic<std::uint32_t> DeniedFirstPort{0};
std::atomic<int> Returns{0};
// The layer calls one handler for both turns of a pair: answers is false when the pair is denied
// or lost, and true when it answers again after that. A return leaves DeniedFirstPort alone, so it
// still names the last pair that was denied.
void CountDenial(std::uint32_t firstPort, bool answers)
{
    if (answers) {
        ++Returns;
        return;
    }
    ++Denials;
    DeniedFirstPort = firstPort;
}

// Each test starts with both counts at zero, the counting handler installed and no service socket
// to find. DeniedFirstPort is not reset, so its value means something only once the test has seen
// a denial of its own.
class PortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Denials = 0;
        Returns = 0;
        SetPortAccessHandler(CountDenial);
        // The virtual row has to be offered before TARVIK_PORTS=virtual can name it; the selection
        // tests below depend on that.
        OfferPortBackend(VirtualPorts);
        // Tests that go through the codec calls name their own pair afterwards, by
        // Settings.basePort or by another reset with a base.
        ResetCodecAccess(0);
    }
    // The handler is process-wide, so it is taken off here; tests outside the fixture would
    // otherwise go on feeding these counts.
    void TearDown() override { SetPortAccessHandler(nullptr); }

    // Declared first because the variables below take their paths from it. Members are destroyed
    // in reverse, so the folder is still there while they are.
    ScratchFolder scratch;
    ScopedEnv chipFile{"TARVIK_VIRTUAL_CODEC", scratch / "chip.state"};
    ScopedEnv chipBase{"TARVIK_VIRTUAL_BASE", std::nullopt};
    // Nothing listens at this path in the fresh folder, so "hardware" resolves to DirectPorts in
    // the tests below. The tests that want the service set the variable again to a path of their
    // own.
    ScopedEnv serviceSocket{"TARVIK_PORTD_SOCKET", scratch / "no-portd.sock"};  // whatever this machine runs
};

// Names are matched exactly, case included, and a name in TARVIK_PORTS wins over the fallback:
// "hardware" with the fallback "virtual" gives DirectPorts. The base is read as hexadecimal with
// or without 0x, and a trailing blank, a sign or a bare prefix refuses the whole selection.
TEST_F(PortsTest, TheEnvironmentChoosesTheBackend)
{
    const struct {
        std::optional<std::string> ports;
        std::optional<std::string> base;
        const char* fallback;
        bool ok;
        // Null where the choice is refused: a failed selection leaves no backend current, not the
        // one chosen by the row before.
        const PortBackend* backend;
        // Part of the expected message, not the whole of it; for a bad base it is the variable
        // with the text as it was given.
        const char* error;
    } cases[] = {
        {std::nullopt, std::nullopt, "hardware", true, &DirectPorts, ""},
        {"", std::nullopt, "virtual", true, &VirtualPorts, ""},
        {"hardware", std::nullopt, "virtual", true, &DirectPorts, ""},
        {"direct", std::nullopt, "virtual", true, &DirectPorts, ""},
        {"Direct", std::nullopt, "hardware", false, nullptr, "hardware, direct or virtual"},
        {"virtual", std::nullopt, "hardware", true, &VirtualPorts, ""},
        {"virtual", "220", "hardware", true, &VirtualPorts, ""},
        {"virtual", "0x388", "hardware", true, &VirtualPorts, ""},
        {"Virtual", std::nullopt, "hardware", false, nullptr, "TARVIK_PORTS=Virtual"},
        {"recording", std::nullopt, "hardware", false, nullptr, "unknown port backend"},
        {"virtual", "zz", "hardware", false, nullptr, "TARVIK_VIRTUAL_BASE=zz"},
        {"virtual", "0", "hardware", false, nullptr, "TARVIK_VIRTUAL_BASE=0"},
        {"virtual", "fffd", "hardware", false, nullptr, "TARVIK_VIRTUAL_BASE=fffd"},
        {"virtual", "534 ", "hardware", false, nullptr, "TARVIK_VIRTUAL_BASE"},
        {"virtual", "-534", "hardware", false, nullptr, "TARVIK_VIRTUAL_BASE"},
        {"virtual", "0x", "hardware", false, nullptr, "TARVIK_VIRTUAL_BASE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "TARVIK_PORTS=" << c.ports.value_or("(unset)")
                                        << " TARVIK_VIRTUAL_BASE=" << c.base.value_or("(unset)"));
        ScopedEnv ports("TARVIK_PORTS", c.ports);
        ScopedEnv base("TARVIK_VIRTUAL_BASE", c.base);
        std::string error;
        EXPECT_EQ(SelectPortBackendFromEnvironment(&error, c.fallback), c.ok);
        EXPECT_EQ(CurrentPortBackend(), c.backend);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // A refusal has to fit on one line because the same text later serves as the reason in a
        // pair's denial.
        if (!c.ok) {
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        }
    }
}

// A row of the program's own plugs in as the virtual codec does: offered,
// named by TARVIK_PORTS, set up when chosen, reached through its operations
// only; one that cannot be set up denies every pair with its reason. The
// test's own pairs, so that no other test's report stands in the way.
struct TestRow : BytePortBackend {
    // The switches are static so that the test can steer the one offered object by the type's
    // name. opens decides whether Select succeeds, answers what Answered reports after a port
    // operation; both outlive the test.
    static inline bool opens = true;
    static inline bool answers = true;
    static inline std::vector<std::pair<std::uint32_t, std::uint8_t>> writes;
    const char* Name() const override { return "test-row"; }
    PortStatus Select() override
    {
        return opens ? PortStatus{} : PortFailure(PortCode::Denied, "the test row is switched off");
    }
    void Write(std::uint32_t port, std::uint8_t value) override { writes.emplace_back(port, value); }
    // The value is the low byte of the port, so a read tells which port it came from: 0x5B1 gives
    // 0xB1.
    std::uint8_t Read(std::uint32_t port) override { return static_cast<std::uint8_t>(port); }
    bool Answered() override { return answers; }
};
// At namespace scope because the layer keeps the address it is offered, as the check of
// CurrentPortBackend shows, and nothing here withdraws an offer.
TestRow kTestRow;

TEST_F(PortsTest, AnOfferedRowIsChosenByItsNameAndReachedThroughItsOperations)
{
    ScopedEnv ports("TARVIK_PORTS", "test-row");
    std::string error;
    // This has to run before the offer below: until then the name is unknown, and the list in the
    // message holds only the three other names.
    EXPECT_FALSE(SelectPortBackendFromEnvironment(&error)) << "not offered yet";
    EXPECT_EQ(error, "tarvik: TARVIK_PORTS=test-row: unknown port backend (hardware, direct or virtual)");
    OfferPortBackend(kTestRow);
    // The second offer of the same row must change nothing; the message below lists test-row once.
    OfferPortBackend(kTestRow);
    {
        // The inner block ends this setting, so TARVIK_PORTS names test-row again for the
        // selection that follows.
        ScopedEnv other("TARVIK_PORTS", "nothing");
        SelectPortBackendFromEnvironment(&error);
        EXPECT_EQ(error, "tarvik: TARVIK_PORTS=nothing: unknown port backend (hardware, direct, virtual or test-row)");
    }

    ASSERT_TRUE(SelectPortBackendFromEnvironment(&error)) << error;
    EXPECT_EQ(CurrentPortBackend(), &kTestRow);
    Settings.basePort = 0x5B0;
    TestRow::writes.clear();
    EXPECT_TRUE(CodecWrite(6, 0x2A));
    bool answered = false;
    // Register 7 goes to the index port 0x5B0 and the value is read from 0x5B1, whose low byte is
    // 0xB1.
    EXPECT_EQ(CodecRead(7, &answered), 0xB1);
    EXPECT_TRUE(answered);
    // From here the row reports silence after the index write, which must be enough to fail the
    // access before the data port is touched.
    TestRow::answers = false;
    EXPECT_FALSE(CodecWrite(6, 0x2B)) << "what the row's answered says; no data write after a silent index";
    TestRow::answers = true;
    EXPECT_TRUE(CodecWrite(6, 0x2C));
    // In turn: the write of 0x2A to register 6, the index of the read of 7, the lone index of the
    // write that met silence, and the write of 0x2C. The value 0x2B appears nowhere.
    EXPECT_EQ(TestRow::writes, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{
                                   {0x5B0, 6}, {0x5B1, 0x2A}, {0x5B0, 7}, {0x5B0, 6}, {0x5B0, 6}, {0x5B1, 0x2C}}));
    EXPECT_EQ(Returns, 1) << "the answer after the silence is told";

    // Now Select itself fails. Its reason comes back with the program's prefix, the row that was
    // current is dropped, and the reason is kept for the pairs asked for later.
    TestRow::opens = false;
    EXPECT_FALSE(SelectPortBackendFromEnvironment(&error));
    EXPECT_EQ(error, "tarvik: the test row is switched off");
    EXPECT_EQ(CurrentPortBackend(), nullptr);
    // A pair not used above, so that its denial is a first report and LastPortDenial holds the
    // reason of the failed Select.
    Settings.basePort = 0x5A0;
    EXPECT_FALSE(CodecWrite(6, 1));
    EXPECT_NE(LastPortDenial().find("0x5a0-0x5a1: the test row is switched off"), std::string::npos)
        << LastPortDenial();
    // Put back because the static outlives this test and the row stays on offer.
    TestRow::opens = true;
}

TEST_F(PortsTest, TheVirtualBaseMovesTheChip)
{
    ScopedEnv ports("TARVIK_PORTS", "virtual");
    ScopedEnv base("TARVIK_VIRTUAL_BASE", "0x220");
    std::string error;
    ASSERT_TRUE(SelectPortBackendFromEnvironment(&error)) << error;
    EXPECT_EQ(VirtualCodecBase(), 0x220u);
    Settings.basePort = 0x220;
    // 0x80 comes from the chip; a pair that nobody answers reads as 0xFF, so this also proves that
    // the chip is at the new base.
    EXPECT_EQ(CodecRead(6), 0x80);
}

// A pair that does not fit in the port space is denied on every backend,
// and none of its ports is touched.
TEST_F(PortsTest, APairBeyondThePortSpaceIsDeniedEverywhere)
{
    // Each range ends at 0x10000, one past the last 16-bit port, and each starts at a different
    // port, so that one case's report cannot silence the next one's. The lengths run from two
    // ports (0xFFFF) to four (0xFFFD).
    const struct {
        PortBackend* backend;
        std::uint32_t first;
    } cases[] = {
        {&RecordedPorts, 0xFFFF},
        {&VirtualPorts, 0xFFFE},
        {&DirectPorts, 0xFFFD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::string error;
        ASSERT_TRUE(SelectPortBackend(c.backend, &error)) << error;
        ClearRecordedPortOperations();
        const std::uint64_t traced = VirtualTraceLastSeq();
        // Counted anew for each case, since the check below is for one report per pair and not for
        // the whole table.
        Denials = 0;

        EXPECT_NE(RequestPortAccess(c.first, 0x10000).code, PortCode::Ok);
        // Asked a second time on purpose: the answer is again a refusal, but the handler must not
        // hear of it twice.
        EXPECT_NE(RequestPortAccess(c.first, 0x10000).code, PortCode::Ok);
        // The ports below 0x10000 are valid one by one, yet the range is refused as a whole, so
        // they must stay untouched too: writes vanish and reads give 0xFF.
        for (std::uint32_t port = c.first; port <= 0x10000; ++port) {
            PortWriteByte(port, 0x12);
            EXPECT_EQ(PortReadByte(port), 0xFF);
        }

        EXPECT_EQ(Denials, 1) << "once per pair";
        EXPECT_EQ(DeniedFirstPort, c.first);
        // The longest text here, "0xfffd-0x10000: ", takes 16 characters and its terminator, so it
        // fits with room to spare.
        char pair[32];
        std::snprintf(pair, sizeof pair, "0x%x-0x10000: ", c.first);
        EXPECT_NE(LastPortDenial().find(pair), std::string::npos) << LastPortDenial();
        EXPECT_NE(LastPortDenial().find("16-bit port space"), std::string::npos) << LastPortDenial();
        EXPECT_EQ(VirtualTraceLastSeq(), traced);
        // The recorder may note that a pair was asked for, but a Read or Write entry would mean
        // that a port of the refused range was reached.
        for (const PortOperation& op : RecordedPortOperations()) EXPECT_EQ(op.kind, PortOperation::Request);
    }
}

// A request replaces the reachable pair and does not add to it. A write outside the current pair
// is dropped without an error, so the test can tell only from the recorder what got through.
TEST_F(PortsTest, OnlyTheCurrentPairIsReachable)
{
    SelectPortBackend(&RecordedPorts);
    ClearRecordedPortOperations();
    PortWriteByte(0x534, 1);  // nothing asked for yet
    ASSERT_EQ(RequestPortAccess(0x534, 0x535).code, PortCode::Ok);
    PortWriteByte(0x536, 2);
    PortWriteByte(0x535, 3);
    // From here 0x535 is out of reach although it was granted a moment ago: the 4 written to it is
    // dropped and the 5 to 0x530 arrives.
    ASSERT_EQ(RequestPortAccess(0x530, 0x531).code, PortCode::Ok);
    PortWriteByte(0x535, 4);
    PortWriteByte(0x530, 5);

    std::vector<std::pair<std::uint32_t, std::uint8_t>> writes;
    for (const PortOperation& op : RecordedPortOperations())
        if (op.kind == PortOperation::Write) writes.emplace_back(op.port, op.value);
    EXPECT_EQ(writes, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{0x535, 3}, {0x530, 5}}));
}

// The program can carry on after a refused selection: codec calls stay harmless, a read gives
// 0xFF, and the write and the read on the one pair together make one report. The reason in it is
// the selection's own message without the program's prefix.
TEST_F(PortsTest, AFailedSelectionDeniesEveryPairWithItsReason)
{
    ScopedEnv ports("TARVIK_PORTS", "parallel");
    std::string error;
    ASSERT_FALSE(SelectPortBackendFromEnvironment(&error));
    Settings.basePort = 0x388;
    CodecWrite(6, 1);
    EXPECT_EQ(CodecRead(6), 0xFF);
    EXPECT_EQ(Denials, 1);
    EXPECT_NE(LastPortDenial().find("0x388-0x389: TARVIK_PORTS=parallel"), std::string::npos) << LastPortDenial();
}

// Without the right to use I/O ports no thread issues a port instruction
// (one would kill the process); each pair is reported once, whichever
// threads try it.
TEST_F(PortsTest, HardwareWithoutAGrantTouchesNoPort)
{
    // With the right to use ports the accesses below would reach real hardware, so the test runs
    // only where they must be refused.
    if (MayUseIoPorts()) GTEST_SKIP() << "this process may use I/O ports; the test would write to real ones";
    SelectPortBackend(&DirectPorts);
    const auto access = [] {
        CodecWrite(6, 0x3F);
        EXPECT_EQ(CodecRead(6), 0xFF);
    };
    // 0x534 comes back in the third round to show that a pair already reported stays quiet even
    // after another pair was used in between.
    for (const std::uint16_t base : {std::uint16_t{0x534}, std::uint16_t{0x530}, std::uint16_t{0x534}}) {
        Settings.basePort = base;
        access();
        // The same accesses from a second thread must be refused there too. It is joined before
        // the loop moves on, because Settings.basePort is shared and the next round changes it.
        std::thread other(access);
        other.join();
    }
    EXPECT_EQ(Denials, 2) << "0x534 and 0x530, once each";
    // The third round makes no report, so the last one told is still that of 0x530.
    EXPECT_EQ(DeniedFirstPort, 0x530u);
    const std::string reason = LastPortDenial();
    EXPECT_EQ(reason.rfind("no access to I/O ports 0x530-0x531: ", 0), 0u) << reason;
    // Which of the two reasons is given depends on the machine, so either will do.
    EXPECT_TRUE(reason.find("CAP_SYS_RAWIO") != std::string::npos || reason.find("no ioperm") != std::string::npos)
        << reason;
}

// Order is promised within a thread, not between threads. The test therefore sorts the operations
// by thread before it compares them, and each thread writes to a port of its own so that a mix-up
// would show.
TEST_F(PortsTest, TheRecorderKeepsEachThreadsOperationsInOrder)
{
    SelectPortBackend(&RecordedPorts);
    ClearRecordedPortOperations();
    ASSERT_EQ(RequestPortAccess(0x534, 0x535).code, PortCode::Ok);
    constexpr int kWrites = 2000;
    const auto writer = [](std::uint32_t port) {
        // The value wraps every 256 writes: the last one, i = 1999, is written as 207. The check
        // below makes the same cast.
        for (int i = 0; i < kWrites; ++i) PortWriteByte(port, static_cast<std::uint8_t>(i));
    };
    std::thread a(writer, 0x534), b(writer, 0x535);
    // The handles must be taken before the joins, since a joined std::thread no longer stands for
    // its thread. They are the keys by which the recorder's entries are matched.
    const auto idA = static_cast<unsigned long>(a.native_handle());
    const auto idB = static_cast<unsigned long>(b.native_handle());
    a.join();
    b.join();

    std::map<unsigned long, std::vector<PortOperation>> byThread;
    for (const PortOperation& op : RecordedPortOperations())
        if (op.kind == PortOperation::Write) byThread[op.thread].push_back(op);
    // Two keys and no third: the main thread wrote nothing. It also guards the lookups below,
    // where operator[] would make an empty list for an unknown thread.
    ASSERT_EQ(byThread.size(), 2u);
    for (const auto& [thread, port] : {std::pair{idA, 0x534u}, std::pair{idB, 0x535u}}) {
        const std::vector<PortOperation>& ops = byThread[thread];
        ASSERT_EQ(ops.size(), std::size_t{kWrites});
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_EQ(ops[i].port, port);
            EXPECT_EQ(ops[i].value, static_cast<std::uint8_t>(i));
        }
    }
}

// Off the service a batch is its writes in turn, each the two port
// operations of a register write; on a thread whose waits are interrupted
// (a stop) it ends before the next write.
TEST_F(PortsTest, ABatchElsewhereIsItsWritesInTurnUntilAStop)
{
    SelectPortBackend(&RecordedPorts);
    ASSERT_EQ(RequestPortAccess(0x534, 0x535).code, PortCode::Ok);
    const PortRegisterWrite batch[] = {{6, 0x11}, {7, 0x12}, {26, 0x13}};
    // What the batch must look like on the ports: for each register its index at 0x534, then its
    // value at 0x535, before the next register begins.
    const std::vector<std::pair<std::uint32_t, std::uint8_t>> whole = {{0x534, 6},    {0x535, 0x11}, {0x534, 7},
                                                                       {0x535, 0x12}, {0x534, 26},   {0x535, 0x13}};
    // Takes the recorded operations and empties the recorder, so that each call sees only what was
    // written since the last one. It accepts writes only, which is why the request above is
    // cleared out before the first batch.
    const auto written = [] {
        std::vector<std::pair<std::uint32_t, std::uint8_t>> ops;
        for (const PortOperation& op : RecordedPortOperations()) {
            EXPECT_EQ(op.kind, PortOperation::Write);
            ops.emplace_back(op.port, op.value);
        }
        ClearRecordedPortOperations();
        return ops;
    };
    ClearRecordedPortOperations();
    EXPECT_TRUE(PortWriteRegisters(0x534, batch, std::size(batch)));
    EXPECT_EQ(written(), whole);

    // The mark belongs to the thread that sets it, so the stop is tried on a thread of its own and
    // the test's main thread stays unmarked.
    std::thread stopped([&] {
        MarkWaitsInterruptible();
        EXPECT_TRUE(PortWriteRegisters(0x534, batch, std::size(batch))) << "a marked thread writes while not stopped";
        // Interrupted before the batch starts, so the batch ends ahead of its first write: it
        // returns false and leaves no operation at all.
        InterruptMarkedWaits();
        EXPECT_FALSE(PortWriteRegisters(0x534, batch, std::size(batch)));
        // The interruption is not tied to this thread's life; it is lifted here so that it does
        // not reach into what runs later.
        ResumeMarkedWaits();
    });
    stopped.join();
    EXPECT_EQ(written(), whole) << "nothing after the stop";
    EXPECT_TRUE(PortWriteRegisters(0x534, batch, std::size(batch))) << "another thread's waits are never cut short";
    EXPECT_EQ(written(), whole);
}

// XDG_RUNTIME_DIR, when set, is either used as it stands or refused; a bad one does not lead to
// the fallback. Only when it counts as unset is the folder under TMPDIR made or checked, and
// whatever already sits there under that name must be a real directory with mode 0700.
TEST(RuntimeDirectory, IsPrivateOrRefused)
{
    ScratchFolder scratch;
    const std::string uid = std::to_string(getuid());
    // The fallback carries the user's number, so two users who share one TMPDIR get different
    // folders: user 1000 would get tarvik-1000.
    const std::string fallback = scratch / ("tarvik-" + uid);
    mkdir((scratch / "private").c_str(), 0700);
    mkdir((scratch / "open").c_str(), 0755);
    // mkdir's mode passes through the umask, which could make this folder private after all; chmod
    // sets 0755 whatever the umask is.
    chmod((scratch / "open").c_str(), 0755);

    // clang-format off
    const struct {
        const char* name;
        std::optional<std::string> xdg;
        // Runs after the fallback has been removed and before the directory is asked for, to plant
        // what the case needs in its place.
        std::function<void()> prepare;
        std::string result;  // "" when refused
        const char* why;
    } cases[] = {
        {"XDG_RUNTIME_DIR as it is", scratch / "private", [] {}, scratch / "private", ""},
        {"a relative XDG_RUNTIME_DIR", "run/user", [] {}, "", "not an absolute path"},
        {"an XDG_RUNTIME_DIR open to others", scratch / "open", [] {}, "", "not private"},
        {"a missing XDG_RUNTIME_DIR", scratch / "missing", [] {}, "", "No such file"},
        {"a private folder made when unset", std::nullopt, [] {}, fallback, ""},
        {"an empty one counts as unset", "", [] {}, fallback, ""},
        {"a planted link", std::nullopt,
         [&] { symlink((scratch / "private").c_str(), fallback.c_str()); }, "", "symbolic link"},
        {"a planted file", std::nullopt, [&] { std::ofstream(fallback) << "x"; }, "", "not a directory"},
        {"a folder open to others", std::nullopt,
         [&] { mkdir(fallback.c_str(), 0700); chmod(fallback.c_str(), 0777); }, "", "mode 0777"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases leave something at this path, so each starts without it. remove_all takes
        // away a symbolic link itself and not its target, so the private folder survives the
        // planted link.
        std::filesystem::remove_all(fallback);
        c.prepare();
        ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg);
        ScopedEnv tmp("TMPDIR", scratch.path());
        std::string error;
        EXPECT_EQ(RuntimeDirectory(&error), c.result);
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        if (c.result == fallback) {
            // lstat and not stat, so that a symbolic link to a directory would not pass for the
            // directory itself.
            struct stat info;
            ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
    }
}

}  // namespace

namespace {

// A listening Unix socket at `path`; -1 on failure.
int Listen(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts at the size of sun_path and always ends the text; paths must be short enough
    // to fit, as a Unix socket's address holds only about a hundred bytes.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) return -1;
    return fd;
}

}  // namespace

// Both "hardware" and an empty setting prefer the service when its socket is there, and "hardware"
// falls back to the direct ports when it is not. "direct" passes the service by even when its
// socket exists.
TEST_F(PortsTest, HardwareGoesThroughTheServiceWhereItsSocketExists)
{
    const std::string path = scratch / "portd.sock";
    ScopedEnv socketPath("TARVIK_PORTD_SOCKET", path);
    const struct {
        const char* ports;
        bool socketThere;
        const PortBackend* backend;
    } cases[] = {
        {"hardware", true, &ServicePorts},
        {"", true, &ServicePorts},
        {"direct", true, &DirectPorts},
        {"hardware", false, &DirectPorts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "TARVIK_PORTS=" << c.ports << (c.socketThere ? " with" : " without")
                                        << " the socket");
        const int listener = c.socketThere ? Listen(path) : -1;
        ScopedEnv ports("TARVIK_PORTS", c.ports);
        // Nobody accepts on this listener, so the choice of the service cannot depend on any reply
        // from it.
        EXPECT_TRUE(SelectPortBackendFromEnvironment(nullptr));
        EXPECT_EQ(CurrentPortBackend(), c.backend);
        if (listener >= 0) close(listener);
        // Closing a Unix socket leaves its file behind. Without this the next bind to the path
        // would fail, and the last case would still find a socket file.
        unlink(path.c_str());
    }
}

// The service refuses everything with one reason: the pair is denied, as
// a refused ioperm would deny it.
TEST_F(PortsTest, AServiceRefusalDeniesThePairWithTheServicesReason)
{
    const std::string path = scratch / "portd.sock";
    const int listener = Listen(path);
    ASSERT_GE(listener, 0);
    std::atomic<int> requests{0};
    // Serves a single connection and answers each request with a refusal that repeats the
    // request's own operation and base, so the final message shows what the client sent.
    std::thread service([&] {
        const int client = accept(listener, nullptr, nullptr);
        PortdRequest request;
        // MSG_WAITALL gathers a whole request before it returns. When the client closes, recv
        // comes back short and the loop ends; this is the only way out of it.
        while (recv(client, &request, sizeof request, MSG_WAITALL) == sizeof request) {
            ++requests;
            PortdReply reply{};
            reply.status = PortdStatus::Refused;
            std::snprintf(reply.reason, sizeof reply.reason, "op %d on 0x%x refused for the test",
                          static_cast<int>(request.op), request.base);
            // Without MSG_NOSIGNAL a client that had already gone would raise SIGPIPE and end the
            // whole test program.
            send(client, &reply, sizeof reply, MSG_NOSIGNAL);
        }
        close(client);
    });
    {
        ScopedEnv socketPath("TARVIK_PORTD_SOCKET", path);
        ScopedEnv ports("TARVIK_PORTS", "hardware");
        ASSERT_TRUE(SelectPortBackendFromEnvironment(nullptr));
        ASSERT_EQ(CurrentPortBackend(), &ServicePorts);
        ResetCodecAccess(0x5F0);
        // The write triggers the open that is refused. The read after it finds the pair denied and
        // is answered with 0xFF inside the layer, which is why the service counts one request.
        CodecWrite(kRegDacLeft, 0x11);
        EXPECT_EQ(CodecRead(kRegDacLeft), 0xFF);
        EXPECT_EQ(requests, 1) << "one refused open; nothing sent for the denied pair after it";
        EXPECT_EQ(Denials, 1);
        EXPECT_EQ(DeniedFirstPort, 0x5F0u);
        // The layer names the pair, the client adds "port service", and the rest is the service's
        // own text; op 1 is the request that opens the pair.
        EXPECT_EQ(LastPortDenial(),
                  "no access to I/O ports 0x5f0-0x5f1: port service: op 1 on 0x5f0 refused for the test");
        // This has to come before the join below: the service thread waits in recv until the
        // connection closes, so joining first would wait for ever.
        ServiceUseSocket(path.c_str());  // closes the connection: the stand-in's loop ends
    }
    service.join();
    close(listener);
    unlink(path.c_str());
}

namespace {

// The service client on a stand-in service, selected as the environment
// would select it; each test its own pair, so that no report of another
// test's stands in the way of its own.
class ServiceClientTest : public PortsTest {
protected:
    void SetUp() override
    {
        PortsTest::SetUp();
        std::string error;
        ASSERT_TRUE(OpenVirtualCodec(scratch / "chip.state", kBase, &error)) << error;
    }
    void TearDown() override
    {
        service.reset();
        PortsTest::TearDown();
    }
    void Start(FakePortService::Mode mode, const std::string& reason = "refused for the test")
    {
        // The service is built before the client is pointed at its path and selected, so it is
        // there when the first access needs it.
        service = std::make_unique<FakePortService>(path, mode, true, reason);
        ServiceUseSocket(path.c_str());
        ASSERT_TRUE(SelectPortBackend(&ServicePorts));
    }

    const std::string path = scratch / "portd.sock";
    std::unique_ptr<FakePortService> service;
};

// A backend of whole register accesses whose pair is lost while the test
// says so; it counts what it is asked.
class LosingBackend : public PortBackend {
public:
    // While this is set every call that returns a status fails with Lost. Of those calls only
    // register accesses and reopens are counted; OpenPair is not.
    std::atomic<bool> lost{false};
    std::atomic<int> accesses{0}, reopens{0};
    PortStatus OpenPair(std::uint32_t, std::uint32_t) override { return Answer(); }
    PortStatus Reopen() override
    {
        ++reopens;
        return Answer();
    }
    PortStatus WriteRegister(std::uint32_t, std::uint8_t, std::uint8_t) override { return Access(); }
    // Leaves 0x5A in *value even while the pair is lost, so the 0xFF that the test then reads must
    // come from the layer and not from here.
    PortStatus ReadRegister(std::uint32_t, std::uint8_t, std::uint8_t, std::uint8_t* value) override
    {
        *value = 0x5A;
        return Access();
    }
    PortStatus WriteRegisters(std::uint32_t, const PortRegisterWrite*, std::size_t) override { return Access(); }

private:
    PortStatus Answer() { return lost ? PortFailure(PortCode::Lost, "lost for the test") : PortStatus{}; }
    // Counts before it answers, so an access that ends in a loss is still counted as asked.
    PortStatus Access()
    {
        ++accesses;
        return Answer();
    }
};

// The rule for a lost pair, on the clock the test drives: told once; for a
// second every access answers the loss at once and asks the backend
// nothing; then one try reaches the pair anew, and where that fails the
// next second begins. The pair that answers again is told, and a later
// loss is told again. A pair asked for anew is tried at once.
TEST_F(PortsTest, ALostPairIsAnsweredAtOnceForASecondThenTriedAgain)
{
    // Time moves only by Advance, so the test can stand one millisecond short of the retry and
    // then exactly on it without sleeping.
    DrivenPortClock clock;
    LosingBackend backend;
    ASSERT_TRUE(SelectPortBackend(&backend));
    ResetCodecAccess(0x5C0);
    EXPECT_TRUE(CodecWrite(kRegDacLeft, 0x11));
    backend.lost = true;
    // answered starts out true, so false can only be what the call itself stored there.
    const auto readsNothing = [] {
        bool answered = true;
        const std::uint8_t value = CodecRead(kRegDacLeft, &answered);
        return value == 0xFF && !answered;
    };
    std::string said = CaptureStderr([&] {
        EXPECT_FALSE(CodecWrite(kRegDacLeft, 0x12));
        // Taken after the access that found the loss; from here to the end of the block the count
        // must not move, although more than a hundred reads are made.
        const int asked = backend.accesses;
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(readsNothing());
        clock.Advance(kPortRetryAfter - std::chrono::milliseconds(1));
        EXPECT_TRUE(readsNothing());
        EXPECT_EQ(backend.accesses, asked) << "nothing asked within the second";
        EXPECT_EQ(backend.reopens, 0);

        // This completes kPortRetryAfter exactly, and the try is due at that point, not just after
        // it.
        clock.Advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(readsNothing());
        EXPECT_EQ(backend.reopens, 1) << "the try";
        EXPECT_EQ(backend.accesses, asked) << "no access after a try that failed";
        // The clock stands still between the failed try and this read, so it falls within the new
        // waiting time and is answered without another reopen.
        EXPECT_TRUE(readsNothing());
        EXPECT_EQ(backend.reopens, 1) << "the next second begins";
    });
    // The whole output of the block: the loss is told at the first access, and the failed try adds
    // no second line.
    EXPECT_EQ(said, "tarvik: no access to I/O ports 0x5c0-0x5c1: lost for the test\n");
    EXPECT_EQ(Denials, 1);

    backend.lost = false;
    // The wait runs from the failed try and not from the first loss, so a full period is needed
    // here.
    clock.Advance(kPortRetryAfter);
    bool answered = false;
    // The read that makes the try also gets its value: the pair is reopened first and the access
    // then goes through.
    EXPECT_EQ(CodecRead(kRegDacLeft, &answered), 0x5A);
    EXPECT_TRUE(answered);
    EXPECT_EQ(backend.reopens, 2);
    EXPECT_EQ(Returns, 1) << "the pair answers again";

    backend.lost = true;
    said = CaptureStderr([] { EXPECT_FALSE(CodecWrite(kRegDacLeft, 0x13)); });
    EXPECT_EQ(LineCount(said), 1) << "a later loss is told again: " << said;
    EXPECT_EQ(Denials, 2);
    backend.lost = false;
    // The clock is not moved after the new loss, so only asking anew can explain why the next
    // write goes through at once.
    ResetCodecAccess(0x5C8);
    EXPECT_TRUE(CodecWrite(kRegDacLeft, 0x14)) << "a pair asked for anew is tried at once";
    // The backend is a local object; it is deselected before it is destroyed, or the layer would
    // be left with a pointer to nothing.
    SelectPortBackend(nullptr);
}

// A service that takes the request and never answers: the access ends
// within its deadline and finds no answer, the loss is told once, and the
// accesses after it ask the service nothing (a stopped service still takes
// connections, and each one would wait) until the next try, which reopens
// the pair: the chip answers, and the handler hears that it does.
TEST_F(ServiceClientTest, AServiceThatStopsAnsweringIsLostToldOnceAndTriedAgain)
{
    constexpr std::uint32_t kStalledBase = 0x5E0;
    ASSERT_TRUE(OpenVirtualCodec(scratch / "chip.state", kStalledBase, nullptr));
    Start(FakePortService::Mode::Stall);
    DrivenPortClock clock;
    ResetCodecAccess(kStalledBase);
    const std::string said = CaptureStderr([&] {
        EXPECT_FALSE(CodecWrite(kRegDacLeft, 0x11)) << "no answer in time is no answer";
        // Taken after the request that got no answer, so the hundred reads below are compared with
        // a count that already includes it.
        const int asked = service->Requests();
        for (int i = 0; i < 100; ++i) {
            bool answered = true;
            EXPECT_EQ(CodecRead(kRegDacLeft, &answered), 0xFF);
            EXPECT_FALSE(answered);
        }
        EXPECT_EQ(service->Requests(), asked) << "nothing asked until the next try";
    });
    EXPECT_EQ(LineCount(said), 1) << said;
    EXPECT_NE(said.find("no access to I/O ports 0x5e0-0x5e1: port service " + path + ": no answer in time"),
              std::string::npos)
        << said;
    EXPECT_EQ(Denials, 1);
    EXPECT_EQ(Returns, 0);

    // The service answers again from here, but the client has no way to hear of it and goes on
    // refusing until its next try is due.
    service->SetMode(FakePortService::Mode::Serve);
    // Put straight into the chip, so that the 0x2B read later must have come through the reopened
    // pair and cannot be a value left from a write.
    VirtualCodecPoke(kRegDacLeft, 0x2B);
    bool answered = true;
    clock.Advance(kPortRetryAfter - std::chrono::milliseconds(1));
    EXPECT_EQ(CodecRead(kRegDacLeft, &answered), 0xFF) << "not yet";
    EXPECT_FALSE(answered);
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(CodecRead(kRegDacLeft, &answered), 0x2B) << "the next try reopens the pair";
    EXPECT_TRUE(answered);
    EXPECT_EQ(Returns, 1);
    EXPECT_TRUE(CodecWrite(kRegDacLeft, 0x12));
    EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), 0x12);
    EXPECT_EQ(Denials, 1) << "told once";
}

// The service restarts between two accesses (a package upgrade): the client
// connects again at once, reopens its pair, and nothing is lost or told.
TEST_F(ServiceClientTest, AServiceThatRestartsIsReachedAgainAtOnce)
{
    Start(FakePortService::Mode::Serve);
    ResetCodecAccess(0x5D0);
    ASSERT_TRUE(OpenVirtualCodec(scratch / "chip.state", 0x5D0, nullptr));
    ASSERT_TRUE(CodecWrite(kRegDacLeft, 0x21));
    // The old service must be gone before the new one takes the same path. Assigning the new one
    // directly would build it while the old one still held the socket.
    service.reset();
    service = std::make_unique<FakePortService>(path, FakePortService::Mode::Serve);

    // The connection that broke is noticed by this write itself, which must recover and succeed;
    // no clock is moved and no line is printed.
    const std::string said = CaptureStderr([] { EXPECT_TRUE(CodecWrite(kRegDacLeft, 0x22)); });
    EXPECT_EQ(said, "");
    EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), 0x22);
    EXPECT_EQ(Denials, 0);
}

// Through the service a batch is one request, whatever its size; the
// service writes it in the order given.
TEST_F(ServiceClientTest, ABatchIsOneRequestWrittenInItsOrder)
{
    Start(FakePortService::Mode::Serve);
    ResetCodecAccess(kBase);
    // Opening the pair costs requests of its own; making this write first keeps them out of the
    // counts taken below.
    ASSERT_TRUE(CodecWrite(kRegDacLeft, 0x01));  // the pair is open
    PortRegisterWrite batch[kPortBatchMax];
    // The registers are taken from the table back to front, with values counting up from 0x40. The
    // order given thus differs from the table's, and a service that followed the table would fail
    // the comparison.
    for (std::size_t at = 0; at < kPortBatchMax; ++at)
        batch[at] = {ManagedRegisters[kPortBatchMax - 1 - at].reg, static_cast<std::uint8_t>(0x40 + at)};
    const int requests = service->Requests();
    const std::uint64_t after = VirtualTraceLastSeq();

    // The smallest and the largest batch: both must cost one request, so the count goes up by two
    // in all. The first entry is written by both.
    for (const std::size_t count : {std::size_t{1}, kPortBatchMax}) {
        SCOPED_TRACE(count);
        EXPECT_TRUE(CodecWriteBatch(batch, count));
    }
    EXPECT_EQ(service->Requests(), requests + 2);
    EXPECT_EQ(service->Batches(), 2);
    std::vector<std::pair<std::uint32_t, std::uint8_t>> expected, traced;
    // Builds the bus traffic of both batches in a row: for each entry its index at the base port,
    // then its value at the port above.
    for (const std::size_t count : {std::size_t{1}, kPortBatchMax})
        for (std::size_t at = 0; at < count; ++at) {
            expected.emplace_back(kBase, batch[at].index);
            expected.emplace_back(kBase + 1, batch[at].value);
        }
    for (const TraceEntry& entry : TraceAfter(after)) traced.emplace_back(entry.port, entry.value);
    EXPECT_EQ(traced, expected);
    EXPECT_EQ(Denials, 0);
}

// What another process says reaches the terminal with its control bytes
// escaped: a refusal can neither retitle the terminal nor write its clipboard.
TEST_F(ServiceClientTest, AServicesReasonIsToldWithItsControlBytesEscaped)
{
    Start(FakePortService::Mode::Refuse, "\x1b]0;PWNED\a\x1b]52;c;SGVsbG8=\a");
    ResetCodecAccess(0x604);
    const std::string said = CaptureStderr([] { EXPECT_FALSE(CodecWrite(kRegDacLeft, 0x11)); });
    // Each control byte turns into four printable characters, ESC into \x1b and BEL into \x07,
    // while the printable text between them stays as it was.
    const std::string escaped = "port service: \\x1b]0;PWNED\\x07\\x1b]52;c;SGVsbG8=\\x07";
    EXPECT_EQ(said, "tarvik: no access to I/O ports 0x604-0x605: " + escaped + "\n");
    // The stored text is escaped as well, not only the printed line, so a program that shows
    // LastPortDenial itself gets the same protection.
    EXPECT_EQ(LastPortDenial(), "no access to I/O ports 0x604-0x605: " + escaped);
}

// A program's translator takes the layer's own texts; the service's reason
// is passed as it came, and without one (the service's way) all is English.
const char* Shouted(const char* text)
{
    // Compared by content, as the layer's text need not be the same pointer as the literal here.
    const std::string_view given(text);
    // The translation is itself used as a format, so it must keep the same conversions in the same
    // order: two numbers, then a text.
    if (given == "no access to I/O ports 0x%x-0x%x: %s") return "KEIN ZUGRIFF AUF 0x%x-0x%x: %s";
    if (given == "port service: %s") return "PORTDIENST: %s";
    // A text it does not know goes back unchanged, so a missing translation shows the original and
    // not an empty message.
    return text;
}

TEST_F(ServiceClientTest, TheLayersOwnTextsTakeTheProgramsTranslator)
{
    Start(FakePortService::Mode::Refuse, "refused for the test");
    // Two pairs, since a denial is told once per pair and the second case would otherwise print
    // nothing. The case without a translator comes last, which also leaves none set for later
    // tests.
    const struct {
        PortTextTranslator translator;
        std::uint16_t base;
        const char* said;
    } cases[] = {
        {&Shouted, 0x608, "KEIN ZUGRIFF AUF 0x608-0x609: PORTDIENST: refused for the test"},
        {nullptr, 0x60c, "no access to I/O ports 0x60c-0x60d: port service: refused for the test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        TranslatePortTexts(c.translator);
        ResetCodecAccess(c.base);
        // The prefix is expected untranslated in both cases: it is no part of the text that the
        // translator is given, nor of LastPortDenial.
        EXPECT_EQ(CaptureStderr([] { EXPECT_FALSE(CodecWrite(kRegDacLeft, 0x11)); }),
                  std::string("tarvik: ") + c.said + "\n");
        EXPECT_EQ(LastPortDenial(), c.said);
    }
}

}  // namespace
