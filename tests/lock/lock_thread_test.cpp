// The lock thread: what a rewrite writes, and the thread's start, stop and
// periods as the virtual codec's trace shows them.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <tuple>

#include "lock/lock_thread.h"
#include "lock/testing.h"
#include "platform/ports/backend.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/codec_support.h"
#include "tests/support/fake_port_service.h"

// Every change of the process's default thread attributes, whoever makes it:
// counted, then passed on.
std::atomic<int> DefaultAttributeChanges{0};
extern "C" int pthread_setattr_default_np(const pthread_attr_t* attributes)
{
    ++DefaultAttributeChanges;
    using Real = int (*)(const pthread_attr_t*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_setattr_default_np"));
    return real(attributes);
}

namespace {

struct RegisterWrite {
    std::uint8_t reg;
    std::uint8_t value;
    std::uint64_t timeNs;
    bool operator==(const RegisterWrite& other) const { return reg == other.reg && value == other.value; }
};

void PrintTo(const RegisterWrite& write, std::ostream* os)
{
    *os << "I" << int(write.reg) << "=0x" << std::hex << int(write.value);
}

// Every trace entry of the lock thread: the writes of whole register accesses.
// Fails the test on a lone or misplaced port operation.
std::vector<RegisterWrite> LockThreadWrites(std::uint64_t after = 0)
{
    std::vector<RegisterWrite> writes;
    bool indexed = false;
    for (const TraceEntry& entry : TraceAfter(after)) {
        if (entry.tid == gettid()) continue;
        EXPECT_TRUE(entry.isWrite) << "seq " << entry.seq;
        if (!indexed) {
            EXPECT_EQ(entry.port, kBase) << "seq " << entry.seq << ": data without its index";
            writes.push_back({entry.value, 0, entry.timeNs});
        } else {
            EXPECT_EQ(entry.port, kBase + 1) << "seq " << entry.seq << ": index without its data";
            writes.back().value = entry.value;
        }
        indexed = !indexed;
    }
    EXPECT_FALSE(indexed) << "the last access is incomplete";
    return writes;
}

// How many register writes the lock thread has begun since `sinceNs`: for
// waiting while it may be inside an access, which LockThreadWrites would
// find incomplete.
std::size_t LockThreadWritesBegun(std::uint64_t sinceNs = 0)
{
    std::size_t begun = 0;
    for (const TraceEntry& entry : TraceAfter(0))
        begun += entry.tid != gettid() && entry.port == kBase && entry.timeNs >= sinceNs;
    return begun;
}

// One rewrite as the trace shows it.
struct Rewrite {
    std::vector<RegisterWrite> writes;
    std::uint64_t firstNs, lastNs;
};

// The whole rewrites of `size` registers among `writes`; a rewrite a stop cut
// short is left out.
std::vector<Rewrite> Rewrites(const std::vector<RegisterWrite>& writes, std::size_t size)
{
    std::vector<Rewrite> rewrites;
    for (std::size_t at = 0; at + size <= writes.size(); at += size)
        rewrites.push_back(
            {{writes.begin() + at, writes.begin() + at + size}, writes[at].timeNs, writes[at + size - 1].timeNs});
    return rewrites;
}

std::uint64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class LockThreadTest : public VirtualChipTest {
protected:
    void SetUp() override
    {
        VirtualChipTest::SetUp();
        OpenLockStartGate();
    }
    void TearDown() override
    {
        StopLockThread();
        Settings.lockRate = 0;
    }

    // Waits until `count` rewrites of `size` registers each have begun.
    void WaitForRewrites(std::size_t count, std::size_t size)
    {
        EXPECT_TRUE(WaitUntil([&] { return LockThreadWritesBegun() >= count * size; }));
    }
};

std::uint8_t ShadowValueOf(std::uint8_t reg) { return static_cast<std::uint8_t>(reg * 5 + 0x41); }

TEST(ReapplyLocks, WritesTheLockedGroupsInItsOrderFromTheCopy)
{
    using G = ChannelGroup;
    // clang-format off
    const struct {
        const char* name;
        std::vector<std::pair<G, std::int32_t>> locks;
        std::uint16_t base;
        std::vector<std::uint8_t> registers;
        std::vector<std::uint8_t> standIns;  // bytes the chip has not given: read in their place
    } cases[] = {
        {"all seven groups",
         {{G::Dac, 1}, {G::Adc, 1}, {G::Aux1, 1}, {G::Aux2, 1}, {G::Line, 1}, {G::Mono, 1}, {G::Loopback, 1}},
         0x534,
         {6, 7, 2, 3, 4, 5, 18, 19, 13, 26, 0, 1},
         {}},
        {"DAC only", {{G::Dac, 1}}, 0x534, {6, 7}, {}},
        {"Loopback before Mono, ADC last", {{G::Adc, 1}, {G::Mono, 1}, {G::Loopback, 1}}, 0x534, {13, 26, 0, 1}, {}},
        {"any nonzero flag locks", {{G::Aux2, -1}, {G::Line, 7}}, 0x534, {4, 5, 18, 19}, {}},
        {"a byte not given is read in its turn", {{G::Dac, 1}, {G::Line, 1}, {G::Mono, 1}}, 0x534,
         {6, 7, 18, 19, 26}, {7, 19}},
        {"no group locked", {}, 0x534, {}, {}},
        {"no base port", {{G::Dac, 1}, {G::Mono, 1}}, 0, {}, {}},
    };
    // clang-format on
    SelectPortBackend(&RecordedPorts);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetCodecAccess(c.base);
        for (const ManagedRegister& row : ManagedRegisters) RegisterShadow[row.reg] = ShadowValueOf(row.reg);
        for (const std::uint8_t reg : c.standIns) RegisterShadow.StandIn(reg, ShadowValueOf(reg));
        for (const auto& [group, flag] : c.locks) LockFlag(group) = flag;
        ClearRecordedPortOperations();

        ReapplyLocks();

        using Op = std::tuple<PortOperation::Kind, std::uint32_t, std::uint8_t>;
        std::vector<Op> expected, done;
        for (const std::uint8_t reg : c.registers) {
            const bool read = std::find(c.standIns.begin(), c.standIns.end(), reg) != c.standIns.end();
            expected.emplace_back(PortOperation::Write, 0x534, reg);
            expected.emplace_back(read ? PortOperation::Read : PortOperation::Write, 0x535,
                                  read ? 0xFF : ShadowValueOf(reg));
        }
        for (const PortOperation& op : RecordedPortOperations())
            if (op.kind != PortOperation::Request) done.emplace_back(op.kind, op.port, op.value);
        EXPECT_EQ(done, expected);
    }
}

TEST_F(LockThreadTest, NoThreadWithoutALockRate)
{
    StartLockThread();
    EXPECT_EQ(LockThreadId, 0u);
    StopLockThread();
    EXPECT_EQ(LockThreadId, 0u);
}

TEST_F(LockThreadTest, RewritesTheLockedGroupEveryPeriodFromTheCopy)
{
    constexpr std::int32_t kRate = 2;
    Settings.lockRate = kRate;
    LockFlag(ChannelGroup::Dac) = 1;
    RegisterShadow[kRegDacLeft] = 0x15;
    RegisterShadow[kRegDacRight] = 0x56;  // bit 6 is no control's, and stays
    RegisterShadow[kRegLineLeft] = 0x01;  // not locked

    const auto started = std::chrono::steady_clock::now();
    StartLockThread();
    const unsigned long id = LockThreadId;
    EXPECT_NE(id, 0u);
    StartLockThread();
    EXPECT_EQ(LockThreadId, id) << "one thread at a time";

    WaitForRewrites(3, 2);
    RegisterShadow[kRegDacLeft] = 0x2A;  // read anew in every cycle
    WaitUntil([] { return VirtualCodecPeek(kRegDacLeft) == 0x2A; });
    const std::size_t changed = LockThreadWritesBegun();
    WaitUntil([&] { return LockThreadWritesBegun() >= changed + 4; });
    StopLockThread();

    const std::vector<RegisterWrite> writes = LockThreadWrites();
    ASSERT_EQ(writes.size() % 2, 0u);
    bool newValueSeen = false;
    const std::uint64_t startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
    for (std::size_t i = 0; i < writes.size(); i += 2) {
        SCOPED_TRACE(testing::Message() << "cycle " << i / 2);
        newValueSeen = newValueSeen || writes[i].value == 0x2A;
        EXPECT_EQ(writes[i], (RegisterWrite{kRegDacLeft, std::uint8_t(newValueSeen ? 0x2A : 0x15), 0}));
        EXPECT_EQ(writes[i + 1], (RegisterWrite{kRegDacRight, 0x56, 0}));
        // Each comes a whole period after the one before it ended (or after the start).
        EXPECT_GE(writes[i].timeNs - (i == 0 ? startNs : writes[i - 1].timeNs), kRate * 1000000u);
    }
    EXPECT_TRUE(newValueSeen);
    EXPECT_EQ(VirtualCodecPeek(kRegDacRight), 0x56);
    EXPECT_EQ(VirtualCodecPeek(kRegLineLeft), 0x00) << "an unlocked group is never written";
}

// Each sleep is a whole period from the end of the rewrite before it: it is
// never shortened to make up for the rewrite's own time or a late wake-up.
TEST_F(LockThreadTest, NoTwoRewritesAreCloserThanOnePeriod)
{
    const struct {
        std::int32_t rate;
        std::size_t rewrites;
    } cases[] = {{1, 300}, {15, 20}};
    for (auto& flag : LockFlags) flag = 1;
    for (const ManagedRegister& row : ManagedRegisters) RegisterShadow[row.reg] = ShadowValueOf(row.reg);
    std::vector<RegisterWrite> expected;
    for (const int reg : {6, 7, 2, 3, 4, 5, 18, 19, 13, 26, 0, 1})
        expected.push_back({std::uint8_t(reg), ShadowValueOf(std::uint8_t(reg)), 0});

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " ms");
        Settings.lockRate = c.rate;
        const std::uint64_t after = VirtualTraceLastSeq();
        const std::uint64_t startedNs = NowNs();
        StartLockThread();
        EXPECT_TRUE(WaitUntil([&] { return LockThreadWritesBegun(startedNs) > c.rewrites * expected.size(); }));
        StopLockThread();

        const std::uint64_t periodNs = std::uint64_t(c.rate) * 1000000u;
        const std::vector<Rewrite> rewrites = Rewrites(LockThreadWrites(after), expected.size());
        ASSERT_GE(rewrites.size(), c.rewrites);
        EXPECT_GE(rewrites.front().firstNs - startedNs, periodNs) << "the first comes a whole period after the start";
        for (std::size_t n = 0; n < rewrites.size(); ++n) {
            SCOPED_TRACE(testing::Message() << "rewrite " << n);
            EXPECT_EQ(rewrites[n].writes, expected);
            if (n > 0) {
                EXPECT_GE(rewrites[n].firstNs - rewrites[n - 1].lastNs, periodNs);
            }
        }
    }
}

// With a period and no group locked the thread waits, waking for nothing,
// until the window thread locks a group; the first rewrite then comes one
// whole period after the tick. Unlocked again, it waits again; a rate of 0
// it is told of ends it by itself.
TEST_F(LockThreadTest, WithNothingLockedItWaitsForALockThenRewritesAPeriodLater)
{
    constexpr std::int32_t kRate = 40;
    Settings.lockRate = kRate;
    RegisterShadow[kRegMono] = 0x33;
    StartLockThread();
    const unsigned long id = LockThreadId;
    EXPECT_TRUE(WaitUntil(LockThreadAwaitsTheWindow));
    NoteLockChange();   // nothing locked after all
    StartLockThread();  // the Settings dialog's OK with a new rate: the same thread, told
    EXPECT_TRUE(LockThreadAwaitsTheWindow());
    EXPECT_EQ(VirtualTraceLastSeq(), 0u) << "nothing written while nothing is locked";

    const std::uint64_t tickNs = NowNs();
    LockFlag(ChannelGroup::Mono) = 1;
    NoteLockChange();
    EXPECT_TRUE(WaitUntil([] { return VirtualTraceLastSeq() >= 2; })) << "the rewrite's one register access";
    const std::vector<RegisterWrite> writes = LockThreadWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), (RegisterWrite{kRegMono, 0x33, 0}));
    EXPECT_GE(writes.front().timeNs - tickNs, kRate * 1000000u) << "a whole period after the tick";
    EXPECT_EQ(LockThreadId, id);

    LockFlag(ChannelGroup::Mono) = 0;
    NoteLockChange();
    EXPECT_TRUE(WaitUntil(LockThreadAwaitsTheWindow)) << "after the sleep in progress, it waits again";
    const std::uint64_t waiting = VirtualTraceLastSeq();
    Settings.lockRate = 0;
    NoteLockChange();
    EXPECT_TRUE(WaitUntil([] { return LockThreadId == 0; }));
    EXPECT_EQ(VirtualTraceLastSeq(), waiting);
}

std::size_t DefaultStackSize()
{
    pthread_attr_t attributes;
    pthread_getattr_default_np(&attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

TEST_F(LockThreadTest, RunsTimeCriticalWhereAllowedOnAnOrdinaryStack)
{
    bool allowed = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    const std::size_t defaultStack = DefaultStackSize();

    Settings.lockRate = 1;
    LockFlag(ChannelGroup::Mono) = 1;
    DefaultAttributeChanges = 0;
    StartLockThread();
    EXPECT_EQ(DefaultAttributeChanges, 0) << "threads made meanwhile elsewhere would get its stack";
    WaitForRewrites(1, 1);  // the thread sets its class itself, before its first rewrite
    const auto thread = static_cast<pthread_t>(LockThreadId);
    int policy = -1;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(thread, &policy, &param), 0);
    EXPECT_EQ(policy, allowed ? SCHED_FIFO : SCHED_OTHER);

    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(thread, &attributes), 0);
    std::size_t stack = 0;
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(stack, DefaultStackSize()) << "an ordinary stack: the thread only rewrites";
    EXPECT_EQ(DefaultStackSize(), defaultStack) << "other threads keep the usual stack";
}

TEST_F(LockThreadTest, StopEndsTheThreadAtOnceEvenAtTheStartOfALongSleep)
{
    Settings.lockRate = kMaxLockRate;
    LockFlag(ChannelGroup::Dac) = 1;
    StartLockThread();
    EXPECT_NE(LockThreadId, 0u);
    const auto stopping = std::chrono::steady_clock::now();
    StopLockThread();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(kMaxLockRate))
        << "the stop did not wait for the sleep";
    EXPECT_EQ(LockThreadId, 0u);
    EXPECT_EQ(VirtualTraceLastSeq(), 0u) << "no rewrite before the period has passed";
}

TEST_F(LockThreadTest, StopNeverSplitsARegisterAccessAndEndsAllAccess)
{
    Settings.lockRate = 1;
    for (auto& flag : LockFlags) flag = 1;
    std::uint64_t afterStop = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(VirtualTraceLastSeq(), afterStop) << "nothing came after the last stop";
        StartLockThread();
        WaitUntil([&] { return VirtualTraceLastSeq() > afterStop; });
        StopLockThread();  // most likely within the rewrite of 24 port writes
        EXPECT_EQ(LockThreadId, 0u);
        LockThreadWrites(afterStop);  // checks that every access is whole
        afterStop = VirtualTraceLastSeq();
    }
}

// A rate read before the thread's next sleep ends it; one read before may
// still bring the rewrite after that sleep.
TEST_F(LockThreadTest, ARateOfZeroEndsTheThreadByItself)
{
    Settings.lockRate = 1;
    LockFlag(ChannelGroup::Loopback) = 1;
    RegisterShadow[kRegLoopback] = 0xFD;
    StartLockThread();
    WaitForRewrites(1, 1);
    Settings.lockRate = 0;
    const std::uint64_t stopped = VirtualTraceLastSeq();  // read after the store: no count of a slow test thread's
    EXPECT_TRUE(WaitUntil([] { return LockThreadId == 0; }));
    const std::uint64_t ended = VirtualTraceLastSeq();
    EXPECT_LE(ended - stopped, 3u) << "the access under way and at most one rewrite more";
    for (const RegisterWrite& write : LockThreadWrites()) EXPECT_EQ(write, (RegisterWrite{kRegLoopback, 0xFD, 0}));

    Settings.lockRate = 1;
    StartLockThread();  // joins the ended one and starts anew
    EXPECT_NE(LockThreadId, 0u);
    EXPECT_TRUE(WaitUntil([&] { return VirtualTraceLastSeq() >= ended + 4; }));
}

// A new rate needs no restart and no signal: the sleep in progress runs out
// with the rate it began with, and the sleeps after it take the new one. Each
// sleep, from the end of one rewrite to the start of the next in the trace,
// is judged by the rate set when it began, against the moments the test set
// them. The thread reads the rate after the rewrite's end, so a sleep that
// began once a change was stored has the new rate; one that began while it
// was being stored, or within kUnsure before, may have taken either.
TEST_F(LockThreadTest, ANewRateTakesEffectWithoutARestart)
{
    constexpr std::int32_t kShort = 1, kLong = 300;
    constexpr std::uint64_t kUnsure = 20000000, kMs = 1000000;
    Settings.lockRate = kShort;
    LockFlag(ChannelGroup::Aux1) = 1;
    StartLockThread();
    const unsigned long id = LockThreadId;
    WaitForRewrites(3, 2);

    struct Change {
        std::uint64_t beforeNs, storedNs;  // around the store
        std::int32_t rate;
    };
    std::vector<Change> changes = {{0, 0, kShort}};
    const auto change = [&](std::int32_t rate) {
        const std::uint64_t before = NowNs();
        Settings.lockRate = rate;
        changes.push_back({before, NowNs(), rate});
    };
    change(kLong);
    // A write after the change: the sleep after its rewrite is a long one.
    std::uint64_t writeNs = 0;
    EXPECT_TRUE(WaitUntil([&] {
        for (const TraceEntry& entry : TraceAfter(0))
            if (entry.port == kBase && entry.timeNs > changes.back().storedNs) writeNs = entry.timeNs;
        return writeNs != 0;
    }));
    WaitUntil([&] { return NowNs() > writeNs + 2 * kUnsure; });  // well into that sleep
    change(kShort);
    EXPECT_TRUE(WaitUntil([&] { return LockThreadWritesBegun(changes.back().storedNs) >= 8; }));
    EXPECT_EQ(LockThreadId, id) << "no restart";
    StopLockThread();

    const std::vector<Rewrite> rewrites = Rewrites(LockThreadWrites(), 2);
    int longSleeps = 0, shortSleepsAfter = 0;
    for (std::size_t n = 1; n < rewrites.size(); ++n) {
        const std::uint64_t began = rewrites[n - 1].lastNs, length = rewrites[n].firstNs - began;
        const auto last =
            std::find_if(changes.rbegin(), changes.rend(), [&](const Change& c) { return c.storedNs <= began; });
        const bool unsure = std::any_of(changes.begin() + 1, changes.end(), [&](const Change& c) {
            return began + kUnsure > c.beforeNs && began < c.storedNs;
        });
        if (unsure) continue;
        SCOPED_TRACE(testing::Message() << "sleep " << n << " at the rate of " << last->rate << " ms");
        EXPECT_GE(length, std::uint64_t(last->rate) * kMs);
        if (last->rate == kShort) {
            EXPECT_LT(length, kLong * kMs) << "the short period is in force";
            shortSleepsAfter += last == changes.rbegin();
        } else {
            ++longSleeps;
        }
    }
    EXPECT_GE(longSleeps, 1) << "the long sleep in progress at the second change";
    EXPECT_GE(shortSleepsAfter, 3);
}

std::atomic<int> DenialsTold{0};
std::atomic<unsigned long> ToldOnThread{0};
void NoteDenial(std::uint32_t, bool answers)
{
    if (answers) return;
    ++DenialsTold;
    ToldOnThread = static_cast<unsigned long>(pthread_self());
}

// The lock thread meets a refused pair first (the port changed and it ran
// before the window thread): it tells it itself, once, and calls the
// handler, so that the window shows its box; the window thread's accesses
// after it tell nothing more.
TEST_F(LockThreadTest, ADenialTheLockThreadMeetsIsToldOnce)
{
    SelectPortBackend(&RecordedPorts);
    SetPortAccessHandler(NoteDenial);
    ResetCodecAccess(0xFFFF);  // no data port in the 16-bit space: refused
    ClearRecordedPortOperations();
    Settings.lockRate = 1;
    LockFlag(ChannelGroup::Dac) = 1;
    std::string onTheLockThread, onThisThread;
    onTheLockThread = CaptureStderr([] {
        StartLockThread();
        const auto lockThread = static_cast<unsigned long>(LockThreadId);
        EXPECT_TRUE(WaitUntil([lockThread] {
            for (const PortOperation& op : RecordedPortOperations())
                if (op.kind == PortOperation::Request && op.thread == lockThread) return true;
            return false;
        }));
        StopLockThread();
    });
    const auto lockThread = ToldOnThread.load();
    EXPECT_EQ(LineCount(onTheLockThread), 1) << onTheLockThread;
    EXPECT_NE(onTheLockThread.find("0xffff-0x10000"), std::string::npos) << onTheLockThread;
    EXPECT_EQ(DenialsTold, 1);
    EXPECT_NE(lockThread, static_cast<unsigned long>(pthread_self()));

    onThisThread = CaptureStderr([] {
        CodecRead(kRegDacLeft);
        CodecRead(kRegDacLeft);
    });
    EXPECT_EQ(onThisThread, "");
    EXPECT_EQ(DenialsTold, 1) << "told once, whoever tells it";
    SetPortAccessHandler(nullptr);
}

// A holder stopped inside an operation (Ctrl+Z on the tool): the lock thread
// gives up on it instead of spinning, and stops when asked.
TEST_F(LockThreadTest, AStoppedHolderNeitherSpinsTheThreadNorBlocksItsStop)
{
    const pid_t child = StoppedLockHolder();

    Settings.lockRate = 1;
    LockFlag(ChannelGroup::Dac) = 1;
    double cpu = 0;
    alarm(30);
    const std::string error = CaptureStderr([&cpu] {
        StartLockThread();
        clockid_t clock;
        ASSERT_EQ(pthread_getcpuclockid(static_cast<pthread_t>(LockThreadId), &clock), 0);
        // Its wait and the rewrites that find the chip silent after it.
        EXPECT_TRUE(WaitUntil([] {
            std::fflush(stderr);
            return lseek(STDERR_FILENO, 0, SEEK_END) > 0;
        }));
        timespec used;
        clock_gettime(clock, &used);
        cpu = double(used.tv_sec) + double(used.tv_nsec) / 1e9;
        StopLockThread();
    });
    alarm(0);
    EndChild(child);
    EXPECT_EQ(LineCount(error), 1) << error;
    EXPECT_NE(error.find("has held the chip's lock"), std::string::npos) << error;
    EXPECT_LT(cpu, 0.25) << "a second of waiting costs little CPU";
}

}  // namespace

namespace {

// A stop while the thread waits on another process: the wait is cut short
// rather than sat out, so nothing comes of it (a wait sat out would end in a
// loss told, or in giving up on the chip's holder, with a line each).
class LockThreadStopTest : public LockThreadTest {
protected:
    void TearDown() override
    {
        LockThreadTest::TearDown();
        service.reset();
        SetPortAccessHandler(nullptr);
    }
    std::unique_ptr<FakePortService> service;
};

TEST_F(LockThreadStopTest, AStopCutsShortAWaitForAServiceThatNeverAnswers)
{
    service = std::make_unique<FakePortService>(scratch / "portd.sock", FakePortService::Mode::Stall);
    ServiceUseSocket(service->path().c_str());
    ASSERT_TRUE(SelectPortBackend(&ServicePorts));
    SetPortAccessHandler(NoteDenial);
    DenialsTold = 0;
    Settings.lockRate = 1;
    LockFlag(ChannelGroup::Dac) = 1;
    const std::string said = CaptureStderr([&] {
        StartLockThread();
        EXPECT_TRUE(WaitUntil([&] { return service->Requests() > 0; })) << "the thread waits for the reply";
        StopLockThread();
    });
    EXPECT_EQ(said, "");
    EXPECT_EQ(DenialsTold, 0) << "a wait cut short is no loss";

    service->SetMode(FakePortService::Mode::Serve);
    EXPECT_TRUE(CodecWrite(kRegDacLeft, 0x2C)) << "the next access connects again at once";
    EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), 0x2C);
}

// Through the port service a rewrite is one request: the round trips per
// period do not grow with the registers locked.
TEST_F(LockThreadStopTest, ARewriteThroughTheServiceIsOneRequest)
{
    service = std::make_unique<FakePortService>(scratch / "portd.sock", FakePortService::Mode::Serve);
    ServiceUseSocket(service->path().c_str());
    ASSERT_TRUE(SelectPortBackend(&ServicePorts));
    for (auto& flag : LockFlags) flag = 1;
    for (const ManagedRegister& row : ManagedRegisters) RegisterShadow[row.reg] = ShadowValueOf(row.reg);
    Settings.lockRate = 1;
    StartLockThread();
    EXPECT_TRUE(WaitUntil([&] { return service->Batches() >= 5; }));
    StopLockThread();

    EXPECT_EQ(service->Requests(), service->Batches() + 2)
        << "the pair's opening, the first look at other clients' changes, then one batch per rewrite";
    const std::vector<RegisterWrite> writes = LockThreadWrites();  // the service's, in the chip's trace
    ASSERT_EQ(writes.size(), std::size_t(service->Batches()) * 12);
    const std::uint8_t order[] = {6, 7, 2, 3, 4, 5, 18, 19, 13, 26, 0, 1};
    for (std::size_t at = 0; at < writes.size(); ++at)
        EXPECT_EQ(writes[at], (RegisterWrite{order[at % 12], ShadowValueOf(order[at % 12]), 0})) << at;
}

bool SomeoneSleepsOnTheLockWord(const std::string& statePath)
{
    constexpr off_t kLockWord = 16;
    std::uint64_t word = 0;
    const int fd = open(statePath.c_str(), O_RDONLY);
    const bool read = pread(fd, &word, sizeof word, kLockWord) == ssize_t(sizeof word);
    close(fd);
    return read && (word >> 63) != 0;
}

TEST_F(LockThreadStopTest, AStopCutsShortAWaitForAHolderThatNeverLetsGo)
{
    const pid_t child = StoppedLockHolder();
    Settings.lockRate = 1;
    LockFlag(ChannelGroup::Dac) = 1;
    const std::string said = CaptureStderr([&] {
        StartLockThread();
        EXPECT_TRUE(WaitUntil([&] { return SomeoneSleepsOnTheLockWord(statePath); }))
            << "the thread sleeps on the word";
        StopLockThread();
    });
    EndChild(child);
    EXPECT_EQ(said, "") << "no second of waiting, so no giving up";
}

}  // namespace

namespace {

// A backend of whole register accesses whose pair is always lost, as the
// kernel driver's is while its card is unbound: it counts what it is asked.
std::atomic<int> LostPairAsked{0};
PortStatus AlwaysLost()
{
    ++LostPairAsked;
    return PortFailure(PortCode::Lost, "the card went away for the test");
}
class LostPairBackend : public PortBackend {
public:
    const char* Name() const override { return "lost-pair"; }
    PortStatus OpenPair(std::uint32_t, std::uint32_t) override { return AlwaysLost(); }
    PortStatus WriteRegister(std::uint32_t, std::uint8_t, std::uint8_t) override { return AlwaysLost(); }
    PortStatus ReadRegister(std::uint32_t, std::uint8_t, std::uint8_t, std::uint8_t*) override { return AlwaysLost(); }
    PortStatus WriteRegisters(std::uint32_t, const PortRegisterWrite*, std::size_t) override { return AlwaysLost(); }
};
LostPairBackend LostPairPorts;

}  // namespace

// While the pair finds no answer the thread waits for the pair's next try,
// about a second away, rather than asking again every 1 ms period.
TEST_F(LockThreadTest, APairThatFindsNoAnswerIsAskedAboutOnceASecond)
{
    ASSERT_TRUE(SelectPortBackend(&LostPairPorts));
    ResetCodecAccess(kBase);
    RegisterShadow[kRegDacLeft] = 0x11;
    RegisterShadow[kRegDacRight] = 0x12;
    LockFlag(ChannelGroup::Dac) = 1;
    Settings.lockRate = 1;
    CaptureStderr([] {
        StartLockThread();
        ASSERT_TRUE(WaitUntil([] { return LostPairAsked >= 2; })) << "the open, then the first rewrite";
        const int asked = LostPairAsked;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_LE(LostPairAsked - asked, 2) << "asked " << LostPairAsked - asked << " times in 1.5 s at 1 ms";
        StopLockThread();
    });
    LockFlag(ChannelGroup::Dac) = 0;
    SelectPortBackend(&VirtualPorts);
}
