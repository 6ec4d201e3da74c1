// The port service on the virtual backend, in the lines bench/report.py
// reads (bench/README.md):
//   portd_bench write
//       a register write through the service vs directly on the same chip,
//       back to back, in interleaved rounds: microseconds per access.
//   portd_bench paced SERVICE_CPU OTHER_CPU
//       the round trip of one request at a time, paced well under the
//       user's budget as the lock thread sends them: one register write and
//       a 12-register batch through the service, beside a bare Unix-socket
//       echo of the same sizes whose server is placed as the service is
//       (on SERVICE_CPU, where the caller pins it); the client on the
//       service's CPU, then on OTHER_CPU. Interleaved in rounds; the median
//       over every request.
// The lock thread's figures through the service are lock_bench's.
// Environment: TARVIK_PORTD_SOCKET (the service), TARVIK_VIRTUAL_CODEC (its chip).

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/port_access.h"
#include "codec/registers.h"
#include "bench/codec/bench_support.h"
#include "bench/figures.h"
#include "codec/mixer_settings.h"
#include "platform/ports/service_protocol.h"

namespace {

constexpr std::uint16_t kBase = 0x534;

double MicrosecondsPerWrite(int writes)
{
    std::uint8_t value = 0;
    const std::uint64_t start = NowNs();
    for (int i = 0; i < writes; ++i) CodecWrite(kRegDacLeft, value++);
    return static_cast<double>(NowNs() - start) / 1000.0 / writes;
}

int BenchWrite()
{
    constexpr int kRounds = 20, kWrites = 5000;
    Settings.basePort = kBase;
    std::vector<double> service, direct;
    for (int round = 0; round < kRounds; ++round) {
        if (!UsePorts("hardware") || CurrentPortBackend() != &ServicePorts) return 1;
        service.push_back(MicrosecondsPerWrite(kWrites));
        if (!UsePorts("virtual")) return 1;
        direct.push_back(MicrosecondsPerWrite(kWrites * 20));
    }
    if (!LastPortDenial().empty()) return 1;
    std::printf("register writes, %d rounds of %d through the service and %d directly\n", kRounds, kWrites,
                kWrites * 20);
    PrintFigure("a register write through the service, back to back", service, "µs", "≤ 15");
    PrintFigure("a register write directly on the virtual codec", direct, "µs");
    PrintRatio("a register write, through the service / directly", MedianOf(service) / MedianOf(direct));
    return 0;
}

// ---- paced ----------------------------------------------------------------

constexpr std::int64_t kPaceNs = 1000000;  // the lock thread's period at its fastest

bool PinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

void SleepUntil(std::int64_t ns)
{
    const timespec until = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

// Moves `size` bytes as the service's client does: without blocking, and a
// poll while the other side has not answered.
bool Move(int fd, void* bytes, std::size_t size, bool sending)
{
    auto* at = static_cast<char*>(bytes);
    while (size > 0) {
        const ssize_t done =
            sending ? send(fd, at, size, MSG_NOSIGNAL | MSG_DONTWAIT) : recv(fd, at, size, MSG_DONTWAIT);
        if (done > 0) {
            at += done;
            size -= std::size_t(done);
            continue;
        }
        if (done == 0 || (errno != EAGAIN && errno != EINTR)) return false;
        pollfd wait{fd, short(sending ? POLLOUT : POLLIN), 0};
        poll(&wait, 1, 1000);
    }
    return true;
}

// A bare echo: a process of its own on `cpu` that answers each request of a
// write's size with a reply of the service's size, as the service's loop
// does, without its checks or the chip.
class Echo {
public:
    explicit Echo(int cpu)
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        server_ = fork();
        if (server_ == 0) {
            close(pair[0]);
            PinTo(cpu);
            Serve(pair[1]);
            _exit(0);
        }
        close(pair[1]);
        client_ = server_ > 0 ? pair[0] : -1;
    }
    ~Echo()
    {
        if (client_ >= 0) close(client_);  // the server sees the end
        if (server_ > 0) waitpid(server_, nullptr, 0);
    }
    bool Ready() const { return client_ >= 0; }
    bool RoundTrip()
    {
        PortdRequest request{};
        PortdReply reply{};
        return Move(client_, &request, sizeof request, true) && Move(client_, &reply, sizeof reply, false);
    }

private:
    static void Serve(int fd)
    {
        for (;;) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, -1) < 0 && errno != EINTR) return;
            PortdRequest request;
            if (recv(fd, &request, sizeof request, MSG_DONTWAIT) != sizeof request) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return;
            }
            const PortdReply reply{};
            if (send(fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT) != sizeof reply) return;
        }
    }

    pid_t server_ = -1;
    int client_ = -1;
};

// `count` round trips, one a period, each timed on its own, in µs.
template <typename Request>
bool Paced(int count, std::vector<double>* out, Request request)
{
    std::int64_t next = NowNs() + kPaceNs;
    for (int i = 0; i < count; ++i) {
        SleepUntil(next);
        next += kPaceNs;
        const std::int64_t start = NowNs();
        if (!request()) return false;
        out->push_back(double(NowNs() - start) / 1000.0);
    }
    return true;
}

struct Placement {
    const char* name;
    int clientCpu;
    std::vector<double> write, batch, echo;                    // every request
    std::vector<double> writeRounds, batchRounds, echoRounds;  // each round's median
};

int BenchPaced(int serviceCpu, int otherCpu)
{
    constexpr int kRounds = 10, kRequests = 300;
    prctl(PR_SET_TIMERSLACK, 1UL);  // the lock thread's slack: its wake-ups on time
    Settings.basePort = kBase;
    if (!UsePorts("hardware") || CurrentPortBackend() != &ServicePorts) return 1;
    Echo echo(serviceCpu);
    if (!echo.Ready()) return 1;
    PortRegisterWrite batch[kPortdBatchMax];
    for (std::size_t at = 0; at < kPortdBatchMax; ++at) batch[at] = {ManagedRegisters[at].reg, std::uint8_t(at)};
    std::uint8_t value = 0;
    Placement placements[] = {{"one CPU", serviceCpu, {}, {}, {}, {}, {}, {}},
                              {"two CPUs", otherCpu, {}, {}, {}, {}, {}, {}}};
    for (int round = 0; round < kRounds; ++round) {
        for (Placement& placement : placements) {
            if (!PinTo(placement.clientCpu)) {
                std::fprintf(stderr, "portd_bench: cannot run on CPU %d\n", placement.clientCpu);
                return 1;
            }
            std::vector<double> write, many, bare;
            if (!Paced(kRequests, &write, [&] { return CodecWrite(kRegDacLeft, value++); }) ||
                !Paced(kRequests, &many, [&] { return CodecWriteBatch(batch, kPortdBatchMax); }) ||
                !Paced(kRequests, &bare, [&] { return echo.RoundTrip(); }))
                return 1;
            placement.write.insert(placement.write.end(), write.begin(), write.end());
            placement.batch.insert(placement.batch.end(), many.begin(), many.end());
            placement.echo.insert(placement.echo.end(), bare.begin(), bare.end());
            placement.writeRounds.push_back(MedianOf(write));
            placement.batchRounds.push_back(MedianOf(many));
            placement.echoRounds.push_back(MedianOf(bare));
        }
    }
    if (!LastPortDenial().empty()) return 1;
    std::printf(
        "paced round trips, one every %lld µs: %d rounds of %d each way, the service and the echo's "
        "server on CPU %d, the client on it or on CPU %d\n",
        static_cast<long long>(kPaceNs / 1000), kRounds, kRequests, serviceCpu, otherCpu);
    for (const Placement& placement : placements) {
        const auto named = [&](const char* what) { return std::string("paced, ") + placement.name + ": " + what; };
        PrintFigure(named("one register write through the service, per round").c_str(), placement.writeRounds, "µs");
        PrintFigure(named("a 12-register batch through the service, per round").c_str(), placement.batchRounds, "µs");
        PrintFigure(named("a bare Unix-socket echo, per round").c_str(), placement.echoRounds, "µs");
        PrintRatio(named("one write through the service / a bare socket echo, over every request").c_str(),
                   MedianOf(placement.write) / MedianOf(placement.echo), "≤ 1.2");
        PrintRatio(named("a 12-register batch / one write, through the service, over every request").c_str(),
                   MedianOf(placement.batch) / MedianOf(placement.write), "≤ 1.5");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool write = argc == 2 && std::strcmp(argv[1], "write") == 0;
    const bool paced = argc == 4 && std::strcmp(argv[1], "paced") == 0;
    if (!write && !paced) {
        std::fprintf(stderr, "usage: portd_bench write | paced SERVICE_CPU OTHER_CPU\n");
        return 2;
    }
    PrintLoad("start");
    const int status = write ? BenchWrite() : BenchPaced(std::atoi(argv[2]), std::atoi(argv[3]));
    PrintLoad("end");
    return status;
}
