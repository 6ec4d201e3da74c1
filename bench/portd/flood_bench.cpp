// What a request flood from one member of the group costs everyone else.
// The service runs on one CPU with a busy loop beside it (SCHED_OTHER, as
// any program there); a member (uid 54321) floods it from 8 connections at
// SCHED_FIFO, requests sent ahead of their replies, on other CPUs; another
// member (uid 54322) rewrites twelve registers every millisecond in one
// batch, at SCHED_FIFO, as a lock thread does. A third member (uid 54323)
// floods it from 16 uids of a user namespace (its subordinate uids, 300000
// on, which bench/portd/run.sh gives it in the service's /etc/subuid), each
// from 8 connections. Rounds of no flood, the flood and the spread flood
// alternate; reported: the busy loop's rate during each flood against its
// rate without, the service's CPU time (all its threads), the lock client's
// round trips, and how many requests each flood got answered; each as min /
// median / max in the lines bench/report.py reads (bench/README.md).
// usage (as root): flood_bench SOCKET SERVICE_PID COMMIT

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "platform/ports/service_protocol.h"

namespace {

constexpr uid_t kFlooder = 54321, kLockUser = 54322;
constexpr uid_t kSubordinates = 300000;  // uid 54323's, as run.sh lists them
constexpr int kSpreadUids = 16;
constexpr gid_t kAudio = 29;
constexpr int kFloodConnections = 8;  // the most one user may hold
constexpr int kAhead = 64;            // requests sent before their replies are read
constexpr int kRounds = 8;
constexpr int kPhaseMs = 400;
// 8 * 400 + 64 gives 3264 slots for each phase; samples beyond that are counted but not stored.
constexpr std::size_t kMaxSamples = kRounds * kPhaseMs + 64;

enum Phase : int { kQuiet, kFlood, kSpread, kStop };
constexpr int kPhases = 3;

// Shared with the member processes.
struct Shared {
    std::atomic<int> phase;
    std::atomic<std::uint64_t> floodAnswered;
    std::atomic<std::uint32_t> samples[kPhases];
    std::uint32_t roundTripNs[kPhases][kMaxSamples];  // by the phase they were taken in
};
Shared* State;

std::uint64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

template <typename T>
T Percentile(std::vector<T> values, double fraction)
{
    if (values.empty()) return T{};
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)));
    return values[rank];
}

bool Pin(pid_t tid, const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    // A tid of 0 means the calling thread, which is how the members, the busy loop and main pin
    // themselves.
    return sched_setaffinity(tid, sizeof set, &set) == 0;
}

std::vector<pid_t> Threads(pid_t pid)
{
    // A snapshot: a thread started later is not in it, and a folder that cannot be opened gives an
    // empty list.
    std::vector<pid_t> tids;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        closedir(dir);
    }
    return tids;
}

// CPU time of every thread of `pid` so far (ended threads are in the process's own line).
std::uint64_t CpuNs(pid_t pid)
{
    std::uint64_t total = 0;
    for (const pid_t tid : Threads(pid)) {
        const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat";
        if (FILE* file = std::fopen(path.c_str(), "re")) {
            unsigned long long ns = 0;
            // The first number in schedstat is the time spent running, in nanoseconds. A thread
            // that ended after it was listed adds nothing.
            if (std::fscanf(file, "%llu", &ns) == 1) total += ns;
            std::fclose(file);
        }
    }
    return total;
}

// At SCHED_FIFO 1 on `cpus` in the group, or exits.
void Prepare(const std::vector<int>& cpus)
{
    sched_param fifo{};
    fifo.sched_priority = 1;
    const gid_t groups[] = {kAudio};
    if (!Pin(0, cpus) || sched_setscheduler(0, SCHED_FIFO, &fifo) != 0 || setgroups(1, groups) != 0) {
        std::perror("flood_bench: preparing a member");
        _exit(1);
    }
}

void BecomeUid(uid_t uid)
{
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
        std::perror("flood_bench: becoming a member");
        _exit(1);
    }
}

// A member of the group at SCHED_FIFO 1 on `cpus`, or exits.
void BecomeMember(uid_t uid, const std::vector<int>& cpus)
{
    Prepare(cpus);
    BecomeUid(uid);
}

int Connect(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval deadline{2, 0};  // a wait on the service never outlasts this
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Transfer(int fd, bool sending, void* data, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        // A stream socket may take or give fewer bytes than asked, hence the loop. Zero from recv
        // is a closed connection and a timeout is -1; both end the transfer as failed.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
        const ssize_t done = sending ? send(fd, bytes, size, MSG_NOSIGNAL) : recv(fd, bytes, size, 0);
        if (done <= 0) return false;
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool Exchange(int fd, const void* request, std::size_t size, PortdReply* reply)
{
    return Transfer(fd, true, const_cast<void*>(request), size) && Transfer(fd, false, reply, sizeof *reply);
}

bool OpenPair(int fd)
{
    const PortdRequest open{kPortdMagic, sizeof(PortdRequest), PortdOp::OpenPair, 0, 0x534, 0, 0};
    PortdReply reply;
    return Exchange(fd, &open, sizeof open, &reply) && reply.status == PortdStatus::Ok;
}

void SleepMs(int ms)
{
    // Splits the time because tv_nsec must stay below one second: 1500 ms becomes 1 s and
    // 500000000 ns.
    const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// Floods from 8 connections while the phase is `during`.
void FloodDuring(const char* path, int during)
{
    std::vector<std::thread> threads;
    for (int n = 0; n < kFloodConnections; ++n)
        threads.emplace_back([path, during] {
            const int fd = Connect(path);
            if (fd < 0 || !OpenPair(fd)) return;
            PortdRequest requests[kAhead];
            for (PortdRequest& request : requests)
                request = {kPortdMagic, sizeof(PortdRequest), PortdOp::WriteRegister, 6, 0, 0x2A, 0};
            PortdReply replies[kAhead];
            for (int phase; (phase = State->phase.load()) != kStop;) {
                if (phase != during) {
                    SleepMs(1);
                    continue;
                }
                if (!Transfer(fd, true, requests, sizeof requests) || !Transfer(fd, false, replies, sizeof replies))
                    return;
                State->floodAnswered += kAhead;
            }
            close(fd);
        });
    for (std::thread& thread : threads) thread.join();
}

void Flood(const char* path) { FloodDuring(path, kFlood); }

void WriteFile(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "we");
    if (!file || std::fputs(text.c_str(), file) < 0 || std::fclose(file) != 0) {
        std::perror(("flood_bench: " + path).c_str());
        _exit(1);
    }
}

// A member's 16 subordinate uids, each a flood of its own: a user
// namespace whose uids 1.. are kSubordinates + 1.., mapped by root (the
// parent), its children each one uid.
pid_t SpawnSpread(const std::vector<int>& cpus, const char* path)
{
    int ready[2], mapped[2];
    if (pipe(ready) != 0 || pipe(mapped) != 0) return -1;
    const pid_t spread = fork();
    if (spread == 0) {
        Prepare(cpus);
        char byte = 0;
        if (unshare(CLONE_NEWUSER) != 0 || write(ready[1], &byte, 1) != 1 || read(mapped[0], &byte, 1) != 1) {
            std::perror("flood_bench: a user namespace");
            _exit(1);
        }
        std::vector<pid_t> children;
        for (int n = 0; n < kSpreadUids; ++n)
            if (const pid_t child = fork(); child == 0) {
                BecomeUid(static_cast<uid_t>(100 + n));
                FloodDuring(path, kSpread);
                _exit(0);
            } else {
                children.push_back(child);
            }
        for (const pid_t child : children) waitpid(child, nullptr, 0);
        _exit(0);
    }
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) return spread;
    const std::string map = "0 " + std::to_string(kSubordinates) + " 65536\n";
    const std::string proc = "/proc/" + std::to_string(spread) + "/";
    WriteFile(proc + "uid_map", map);
    WriteFile(proc + "gid_map", map);
    if (write(mapped[1], &byte, 1) != 1) std::perror("flood_bench: the namespace's maps");
    for (const int fd : {ready[0], ready[1], mapped[0], mapped[1]}) close(fd);
    return spread;
}

void RewriteEveryMillisecond(const char* path)
{
    const int fd = Connect(path);
    if (fd < 0 || !OpenPair(fd)) _exit(1);
    constexpr std::uint8_t kOrder[kPortdBatchMax] = {6, 7, 2, 3, 4, 5, 18, 19, 0, 1, 13, 26};
    struct {
        PortdRequest header;
        PortdBatch batch;
    } rewrite{{kPortdMagic, sizeof rewrite, PortdOp::WriteRegisters, 0, 0, kPortdBatchMax, 0}, {}};
    for (std::size_t at = 0; at < kPortdBatchMax; ++at) rewrite.batch.writes[at] = {kOrder[at], 0x15};
    timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (int phase; (phase = State->phase.load()) != kStop;) {
        due.tv_nsec += 1000000;
        if (due.tv_nsec >= 1000000000) {
            due.tv_nsec -= 1000000000;
            ++due.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        const std::uint64_t start = NowNs();
        PortdReply reply;
        if (!Exchange(fd, &rewrite, sizeof rewrite, &reply)) _exit(1);
        const auto took = static_cast<std::uint32_t>(NowNs() - start);
        const std::uint32_t at = State->samples[phase]++;
        if (at < kMaxSamples) State->roundTripNs[phase][at] = took;
    }
    close(fd);
}

pid_t Spawn(uid_t uid, const std::vector<int>& cpus, void (*work)(const char*), const char* path)
{
    const pid_t child = fork();
    if (child == 0) {
        BecomeMember(uid, cpus);
        work(path);
        // The child must end here; returning would let it run the rest of main as a second parent.
        _exit(0);
    }
    return child;
}

double Microseconds(std::uint32_t ns) { return ns / 1000.0; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || geteuid() != 0) {
        std::fprintf(stderr, "usage (as root): flood_bench SOCKET SERVICE_PID COMMIT\n");
        return 2;
    }
    PrintLoad("start");
    const char* path = argv[1];
    const auto service = static_cast<pid_t>(std::atoi(argv[2]));
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    if (cpus.size() < 4) {
        std::printf("flood bench: needs 4 CPUs, has %zu; skipped\n", cpus.size());
        return 0;
    }
    const int serviceCpu = cpus.back();
    const std::vector<int> floodCpus = {cpus[cpus.size() - 2], cpus[cpus.size() - 3]};
    const std::vector<int> lockCpus = {cpus[cpus.size() - 4]};
    const std::vector<int> otherCpus(cpus.begin(), cpus.end() - 1);
    cpu_set_t serviceCpus;
    sched_getaffinity(service, sizeof serviceCpus, &serviceCpus);
    for (const pid_t tid : Threads(service))
        if (!Pin(tid, {serviceCpu})) {
            std::perror("flood_bench: pinning the service");
            return 1;
        }
    Pin(0, otherCpus);

    State =
        static_cast<Shared*>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (State == MAP_FAILED) return 1;
    new (State) Shared{};

    std::atomic<std::uint64_t> spins{0};
    std::atomic<bool> spinning{true};
    std::thread busy([&] {
        Pin(0, {serviceCpu});
        while (spinning.load(std::memory_order_relaxed))
            spins.store(spins.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    });
    const pid_t flooder = Spawn(kFlooder, floodCpus, Flood, path);
    const pid_t spread = SpawnSpread(floodCpus, path);
    const pid_t locker = Spawn(kLockUser, lockCpus, RewriteEveryMillisecond, path);
    SleepMs(200);  // all connected and running

    std::vector<double> ratio, spreadRatio, quietCpu, floodCpu, spreadCpu, floodRate, spreadRate;
    for (int round = 0; round < kRounds; ++round) {
        double rate[kPhases], cpu[kPhases];
        for (const int phase : {kQuiet, kFlood, kSpread}) {
            State->phase = phase;
            SleepMs(50);  // the flood under way, or drained
            const std::uint64_t s0 = spins.load(), t0 = NowNs(), c0 = CpuNs(service), f0 = State->floodAnswered;
            SleepMs(kPhaseMs);
            const std::uint64_t s1 = spins.load(), t1 = NowNs(), c1 = CpuNs(service), f1 = State->floodAnswered;
            const double seconds = static_cast<double>(t1 - t0) / 1e9;
            rate[phase] = static_cast<double>(s1 - s0) / seconds;
            cpu[phase] = static_cast<double>(c1 - c0) / 1e6 / seconds;
            if (phase != kQuiet) (phase == kFlood ? floodRate : spreadRate).push_back(double(f1 - f0) / seconds);
        }
        ratio.push_back(rate[kFlood] / rate[kQuiet]);
        spreadRatio.push_back(rate[kSpread] / rate[kQuiet]);
        quietCpu.push_back(cpu[kQuiet]);
        floodCpu.push_back(cpu[kFlood]);
        spreadCpu.push_back(cpu[kSpread]);
    }
    State->phase = kStop;
    spinning = false;
    busy.join();
    for (const pid_t tid : Threads(service)) sched_setaffinity(tid, sizeof serviceCpus, &serviceCpus);
    for (const pid_t child : {flooder, spread, locker}) {
        int status = 0;
        for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
            if (waited == 300) kill(child, SIGKILL);  // 3 s: a member stuck on the service
            SleepMs(10);
        }
    }

    std::printf("request flood from one member (commit %s, %zu CPUs, %d rounds of %d ms each way)\n", argv[3],
                cpus.size(), kRounds, kPhaseMs);
    PrintFigure("flood: busy loop on the service's CPU, rate with the flood / without", ratio, "ratio", "≥ 0.5");
    PrintFigure("flood: the service's CPU without the flood", quietCpu, "ms/s");
    PrintFigure("flood: the service's CPU with the flood", floodCpu, "ms/s");
    PrintFigure("flood: requests of the flood answered", floodRate, "requests/s");
    PrintFigure("flood from 16 subordinate uids: busy loop on the service's CPU, rate with it / without", spreadRatio,
                "ratio", "≥ 0.5");
    PrintFigure("flood from 16 subordinate uids: the service's CPU", spreadCpu, "ms/s");
    PrintFigure("flood from 16 subordinate uids: requests answered", spreadRate, "requests/s");
    constexpr const char* kDuring[kPhases] = {"without the flood", "with the flood",
                                              "with the subordinate uids' flood"};
    for (const int phase : {kQuiet, kFlood, kSpread}) {
        const std::size_t count = std::min<std::size_t>(State->samples[phase], kMaxSamples);
        std::vector<double> trips;
        for (std::size_t at = 0; at < count; ++at) trips.push_back(Microseconds(State->roundTripNs[phase][at]));
        if (trips.empty()) continue;
        std::printf("  lock client, %s: round trip p99 %.0f us (%zu)\n", kDuring[phase], Percentile(trips, 0.99),
                    count);
        const std::string name =
            std::string("flood: a lock client's 12-register batch every 1 ms, round trip ") + kDuring[phase];
        PrintFigure(name.c_str(), trips, "µs");
    }
    PrintLoad("end");
    return 0;
}
