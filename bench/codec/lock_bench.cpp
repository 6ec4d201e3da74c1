// The lock thread as a user gets it, each figure beside a peer doing the same
// kind of work under the same conditions, interleaved in one run:
//   lock_bench lateness COMMIT
//       how late the lock thread wakes from its 1 ms sleep: the first write
//       of a rewrite (all seven groups) minus the end of the one before, minus
//       the period, from the virtual codec's trace; beside a bare loop of
//       clock_nanosleep to an absolute CLOCK_MONOTONIC end, as the lock
//       thread's own sleep, on a thread of the lock thread's policy and
//       priority, in chunks taken in turn and in chunks side by side. Run it
//       unprivileged under load (bench/codec/run.sh).
//   lock_bench idle COMMIT
//       the lock thread's wake-ups and CPU a second at 1 ms with no group
//       locked, beside DAC locked.
//   lock_bench rewrite COMMIT
//       a rewrite's own time (ReapplyLocks, all seven groups: 12 registers)
//       through the port service and directly on the virtual codec, beside
//       one register write through the service; each call made after a 1 ms
//       sleep, as the lock thread makes it.
//   lock_bench cpu COMMIT SERVICE_PID
//       this process's CPU (every thread, ended ones too) and the service's
//       (every thread) while the lock thread runs at 1 ms through the
//       service, 12 registers locked beside one (Mono).
// The last two need TARVIK_PORTD_SOCKET (the service) and
// TARVIK_VIRTUAL_CODEC (its chip, for the direct figures); bench/portd/run.sh
// runs them. Every figure is given as min / median / max, in the lines
// bench/report.py reads (bench/README.md), between the load at the start
// and at the end.

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/codec/bench_support.h"
#include "bench/figures.h"
#include "codec/mixer_settings.h"
#include "codec/port_access.h"
#include "codec/registers.h"
#include "lock/lock_thread.h"
#include "virtual_codec/chip.h"

namespace {

constexpr std::uint16_t kBase = 0x534;
constexpr std::int64_t kPeriodNs = 1000000;

void SleepNs(std::int64_t ns)
{
    const timespec pause = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
}

void PrintHeading(const char* what, const char* commit)
{
    std::printf("%s (commit %s, %u CPUs, uid %u)\n", what, commit, std::thread::hardware_concurrency(), getuid());
}

// A chip of the benchmark's own, removed at exit.
class ScratchChip {
public:
    ScratchChip()
    {
        char name[] = "/tmp/tarvik-bench-XXXXXX";
        folder_ = mkdtemp(name);
        setenv("TARVIK_VIRTUAL_CODEC", (folder_ + "/chip.state").c_str(), 1);
        unsetenv("TARVIK_VIRTUAL_BASE");
    }
    ~ScratchChip() { std::filesystem::remove_all(folder_); }

private:
    std::string folder_;
};

void LockAll(bool locked)
{
    for (auto& flag : LockFlags) flag = locked ? 1 : 0;
}

void FillShadow()
{
    for (const ManagedRegister& row : ManagedRegisters)
        RegisterShadow[row.reg] = static_cast<std::uint8_t>(row.reg * 3);
}

// The kernel ids of this process's threads.
std::set<long> ThreadIds()
{
    std::set<long> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ids.insert(std::strtol(entry->d_name, nullptr, 10));
        closedir(tasks);
    }
    return ids;
}

// Starts the lock thread and returns its kernel id.
long StartLockThreadAndFindIt()
{
    const std::set<long> before = ThreadIds();
    StartLockThread();
    for (const long id : ThreadIds())
        if (!before.count(id)) return id;
    return 0;
}

// ---- lateness ----------------------------------------------------------------

// The lock thread's policy and priority, for the bare loop.
struct Priority {
    int policy = SCHED_OTHER;
    sched_param param{};
};

// Lateness of each wake-up in one run of `cycles` rewrites, in µs.
void LockLateness(int cycles, std::vector<double>* out, Priority* priority)
{
    constexpr std::size_t kEntries = 24;  // a rewrite of twelve registers
    const std::uint64_t after = VirtualTraceLastSeq();
    StartLockThread();
    pthread_getschedparam(static_cast<pthread_t>(LockThreadId), &priority->policy, &priority->param);
    // Asleep meanwhile, as the bare loop's starter is: a look at the trace takes the chip's lock.
    SleepNs(std::int64_t(cycles) * kPeriodNs * 11 / 10);
    const std::uint64_t wanted = after + kEntries * static_cast<std::uint64_t>(cycles + 1);
    while (VirtualTraceLastSeq() < wanted) SleepNs(5 * kPeriodNs);
    StopLockThread();
    std::vector<TraceEntry> trace(kEntries * static_cast<std::size_t>(cycles + 1));
    trace.resize(ReadVirtualTrace(after, trace.data(), trace.size()));
    for (std::size_t at = kEntries; at + kEntries <= trace.size(); at += kEntries)
        out->push_back(double(std::int64_t(trace[at].timeNs) - std::int64_t(trace[at - 1].timeNs) - kPeriodNs) /
                       1000.0);
}

// `slackNs` 0 keeps the slack the thread inherits (the kernel's default, 50 µs).
void BareLateness(int cycles, const Priority& priority, unsigned long slackNs, std::vector<double>* out)
{
    std::thread sleeper([&] {
        if (pthread_setschedparam(pthread_self(), priority.policy, &priority.param) != 0)
            std::fprintf(stderr, "lock_bench: the bare loop could not take the lock thread's priority\n");
        if (slackNs != 0) prctl(PR_SET_TIMERSLACK, slackNs);
        for (int i = 0; i < cycles; ++i) {
            const std::int64_t end = NowNs() + kPeriodNs;
            const timespec until = {static_cast<time_t>(end / 1000000000), static_cast<long>(end % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
            out->push_back(double(NowNs() - end) / 1000.0);
        }
    });
    sleeper.join();
}

// Lateness over the chunks of a run: every wake-up, and each chunk's p50 and p99.
struct Lateness {
    std::vector<double> all, p50, p99;
    void Add(const std::vector<double>& chunk)
    {
        all.insert(all.end(), chunk.begin(), chunk.end());
        p50.push_back(Percentile(chunk, 0.5));
        p99.push_back(Percentile(chunk, 0.99));
    }
};

void PrintLateness(const char* how, const Lateness& lock, const Lateness& bare)
{
    std::printf(" %s, %zu chunks of %zu wake-ups each:\n", how, lock.p50.size(), lock.all.size() / lock.p50.size());
    std::printf("  over all: lock thread p50 %.1f us p99 %.1f us; bare loop p50 %.1f us p99 %.1f us\n",
                Percentile(lock.all, 0.5), Percentile(lock.all, 0.99), Percentile(bare.all, 0.5),
                Percentile(bare.all, 0.99));
    std::vector<double> ratio;
    for (std::size_t at = 0; at < lock.p99.size(); ++at) ratio.push_back(lock.p99[at] / bare.p99[at]);
    const auto named = [how](const char* what) { return std::string("sleep at 1 ms, ") + how + ": " + what; };
    PrintFigure(named("lock thread's lateness p50, per chunk").c_str(), lock.p50, "µs");
    PrintFigure(named("bare loop's lateness p50, per chunk").c_str(), bare.p50, "µs");
    PrintFigure(named("lock thread's lateness p99, per chunk").c_str(), lock.p99, "µs");
    PrintFigure(named("bare loop's lateness p99, per chunk").c_str(), bare.p99, "µs");
    PrintFigure(named("p99 lock thread / bare loop, per chunk").c_str(), ratio, "ratio", "≤ 1.1");
    PrintRatio(named("p50 over all wake-ups, lock thread / bare loop").c_str(),
               Percentile(lock.all, 0.5) / Percentile(bare.all, 0.5), "≤ 1.1");
    PrintRatio(named("p99 over all wake-ups, lock thread / bare loop").c_str(),
               Percentile(lock.all, 0.99) / Percentile(bare.all, 0.99), "≤ 1.1");
}

// Chunks of the lock thread and of the bare loop at its slack (1 ns) in turn,
// with a chunk of the bare loop at the default slack, which the lock thread
// slept with before it set its own; then chunks of the first two at once,
// which meet the same moments of a changing load.
int BenchLateness(const char* commit)
{
    constexpr int kChunks = 30, kCycles = 200;
    constexpr unsigned long kLockSlackNs = 1;
    ScratchChip chip;
    if (!UsePorts("virtual")) return 1;
    Settings.basePort = kBase;
    Settings.lockRate = 1;
    FillShadow();
    LockAll(true);
    OpenLockStartGate();
    const unsigned long defaultSlackNs = static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK));
    Lateness lock, bare, bareDefault, lockBeside, bareBeside;
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        std::vector<double> l, b, d;
        Priority priority;
        LockLateness(kCycles, &l, &priority);
        BareLateness(kCycles, priority, kLockSlackNs, &b);
        BareLateness(kCycles, priority, 0, &d);
        lock.Add(l);
        bare.Add(b);
        bareDefault.Add(d);
        if (chunk == 0)
            std::printf("  the lock thread runs %s; the bare loop takes the same\n",
                        priority.policy == SCHED_OTHER ? "SCHED_OTHER" : "at real-time priority");
        l.clear();
        b.clear();
        std::thread beside([&] { BareLateness(kCycles, priority, kLockSlackNs, &b); });
        LockLateness(kCycles, &l, &priority);
        beside.join();
        lockBeside.Add(l);
        bareBeside.Add(b);
    }
    if (!LastPortDenial().empty()) return 1;
    PrintHeading("lock thread's sleep at 1 ms, all seven groups locked: wake-up minus the requested end", commit);
    std::printf("  bare loop at the lock thread's timer slack, %lu ns; the default is %lu ns\n", kLockSlackNs,
                defaultSlackNs);
    PrintLateness("in turn", lock, bare);
    PrintLateness("side by side", lockBeside, bareBeside);
    PrintFigure("sleep at 1 ms, in turn: bare loop's lateness p50 at the default slack, per chunk", bareDefault.p50,
                "µs");
    PrintRatio("sleep at 1 ms, in turn: p50 over all wake-ups, lock thread / bare loop at the default slack",
               Percentile(lock.all, 0.5) / Percentile(bareDefault.all, 0.5), "≤ 0.5");
    return 0;
}

// ---- idle --------------------------------------------------------------------

struct ThreadUse {
    long switches = 0;  // voluntary and involuntary context switches: its wake-ups
    std::int64_t cpuNs = 0;
};

ThreadUse UseOf(long tid)
{
    ThreadUse use;
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.find("ctxt_switches:") != std::string::npos)
            use.switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    std::ifstream(task + "/schedstat") >> use.cpuNs;
    return use;
}

int BenchIdle(const char* commit)
{
    constexpr int kRounds = 4;
    constexpr std::int64_t kRunNs = 2000000000;
    ScratchChip chip;
    if (!UsePorts("virtual")) return 1;
    Settings.basePort = kBase;
    Settings.lockRate = 1;
    FillShadow();
    OpenLockStartGate();
    std::vector<double> wakeups[2], cpu[2];
    for (int round = 0; round < kRounds; ++round)
        for (const bool locked : {false, true}) {
            LockAll(false);
            LockFlag(ChannelGroup::Dac) = locked ? 1 : 0;
            const long tid = StartLockThreadAndFindIt();
            const ThreadUse before = UseOf(tid);
            SleepNs(kRunNs);
            const ThreadUse after = UseOf(tid);
            StopLockThread();
            wakeups[locked].push_back(double(after.switches - before.switches) * 1e9 / double(kRunNs));
            cpu[locked].push_back(double(after.cpuNs - before.cpuNs) / 1e6 * 1e9 / double(kRunNs));
        }
    PrintHeading("lock thread at 1 ms, its wake-ups and CPU a second", commit);
    PrintFigure("lock thread at 1 ms, nothing locked: wake-ups a second", wakeups[0], "wake-ups/s", "< 1");
    PrintFigure("lock thread at 1 ms, DAC locked: wake-ups a second", wakeups[1], "wake-ups/s");
    PrintFigure("lock thread at 1 ms, nothing locked: CPU", cpu[0], "ms/s");
    PrintFigure("lock thread at 1 ms, DAC locked: CPU", cpu[1], "ms/s");
    return 0;
}

// ---- rewrite -----------------------------------------------------------------

// One call's time in µs, after a 1 ms sleep: the service, like the chip,
// meets it as the lock thread's rewrites come.
template <typename Call>
void TimeAfterSleeps(int samples, Call call, std::vector<double>* out)
{
    for (int i = 0; i < samples; ++i) {
        SleepNs(kPeriodNs);
        const std::int64_t start = NowNs();
        call();
        out->push_back(double(NowNs() - start) / 1000.0);
    }
}

int BenchRewrite(const char* commit)
{
    constexpr int kRounds = 20, kSamples = 200;
    Settings.basePort = kBase;
    FillShadow();
    LockAll(true);
    std::vector<double> single, service, direct;
    for (int round = 0; round < kRounds; ++round) {
        if (!UsePorts("hardware") || CurrentPortBackend() != &ServicePorts) return 1;
        std::uint8_t value = 0;
        TimeAfterSleeps(
            kSamples, [&] { CodecWrite(kRegDacLeft, value++); }, &single);
        TimeAfterSleeps(kSamples, ReapplyLocks, &service);
        if (!UsePorts("virtual")) return 1;
        TimeAfterSleeps(kSamples, ReapplyLocks, &direct);
    }
    if (!LastPortDenial().empty()) return 1;
    PrintHeading("a rewrite's own time, each after a 1 ms sleep, interleaved", commit);
    PrintFigure("after a 1 ms sleep: one register write through the service", single, "µs");
    PrintFigure("after a 1 ms sleep: a rewrite of 12 registers through the service", service, "µs");
    PrintFigure("after a 1 ms sleep: a rewrite of 12 registers directly on the virtual codec", direct, "µs");
    PrintRatio("a 12-register rewrite / one write, through the service", MedianOf(service) / MedianOf(single), "≤ 2");
    return 0;
}

// ---- cpu ---------------------------------------------------------------------

std::int64_t ProcessCpuNs()
{
    rusage use;
    getrusage(RUSAGE_SELF, &use);  // every thread, ended ones too
    return (std::int64_t(use.ru_utime.tv_sec) + use.ru_stime.tv_sec) * 1000000000 +
           (std::int64_t(use.ru_utime.tv_usec) + use.ru_stime.tv_usec) * 1000;
}

// The service's threads live as long as it does.
std::int64_t ServiceCpuNs(const std::string& pid)
{
    std::int64_t total = 0;
    const std::string tasks = "/proc/" + pid + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::int64_t ns = 0;
        std::ifstream(task.path() / "schedstat") >> ns;
        total += ns;
    }
    return total;
}

int BenchCpu(const char* commit, const std::string& servicePid)
{
    constexpr int kRounds = 6;
    constexpr std::int64_t kRunNs = 2000000000;
    Settings.basePort = kBase;
    Settings.lockRate = 1;
    FillShadow();
    OpenLockStartGate();
    if (!UsePorts("hardware") || CurrentPortBackend() != &ServicePorts) return 1;
    std::vector<double> panel[2], service[2], both[2];
    for (int round = 0; round < kRounds; ++round)
        for (const bool all : {false, true}) {
            LockAll(all);
            LockFlag(ChannelGroup::Mono) = 1;
            const std::int64_t ownBefore = ProcessCpuNs(), serviceBefore = ServiceCpuNs(servicePid);
            const std::int64_t start = NowNs();
            StartLockThread();
            SleepNs(kRunNs);
            StopLockThread();
            const double seconds = double(NowNs() - start) / 1e9;
            panel[all].push_back(double(ProcessCpuNs() - ownBefore) / 1e6 / seconds);
            service[all].push_back(double(ServiceCpuNs(servicePid) - serviceBefore) / 1e6 / seconds);
            both[all].push_back(panel[all].back() + service[all].back());
        }
    if (!LastPortDenial().empty()) return 1;
    PrintHeading("CPU of the lock thread's process and the service, lock period 1 ms, interleaved runs of 2 s", commit);
    PrintFigure("lock thread at 1 ms through the service, 1 register locked (Mono): its process's CPU", panel[0],
                "ms/s");
    PrintFigure("lock thread at 1 ms through the service, 1 register locked (Mono): the service's CPU", service[0],
                "ms/s");
    PrintFigure("lock thread at 1 ms through the service, 1 register locked (Mono): both", both[0], "ms/s");
    PrintFigure("lock thread at 1 ms through the service, 12 registers locked: its process's CPU", panel[1], "ms/s");
    PrintFigure("lock thread at 1 ms through the service, 12 registers locked: the service's CPU", service[1], "ms/s");
    PrintFigure("lock thread at 1 ms through the service, 12 registers locked: both", both[1], "ms/s");
    PrintRatio("CPU of both, 12 registers locked / 1", MedianOf(both[1]) / MedianOf(both[0]), "≤ 3");
    return 0;
}

int Bench(const std::string& mode, int argc, char** argv)
{
    if (mode == "lateness" && argc == 3) return BenchLateness(argv[2]);
    if (mode == "idle" && argc == 3) return BenchIdle(argv[2]);
    if (mode == "rewrite" && argc == 3) return BenchRewrite(argv[2]);
    if (mode == "cpu" && argc == 4) return BenchCpu(argv[2], argv[3]);
    std::fprintf(stderr, "usage: lock_bench lateness|idle|rewrite COMMIT, lock_bench cpu COMMIT SERVICE_PID\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    PrintLoad("start");
    const int status = Bench(argc >= 3 ? argv[1] : "", argc, argv);
    PrintLoad("end");
    return status;
}
