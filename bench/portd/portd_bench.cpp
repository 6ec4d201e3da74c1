// The port service on the virtual backend, against the same chip directly.
//   portd_bench write    a register write through the service vs directly,
//                        interleaved rounds; microseconds per access
//   portd_bench period   the lock thread at 1 ms through the service (times
//                        of its DAC-left index writes, from the chip's trace)
//                        and directly on the chip, vs a bare SCHED_FIFO
//                        clock_nanosleep loop, in interleaved chunks;
//                        median and p99 of the periods
// Environment: TARVIK_PORTD_SOCKET (the service), TARVIK_VIRTUAL_CODEC (its chip).

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/port_access.h"
#include "codec/registers.h"
#include "lock/lock_thread.h"
#include "platform/ports/ports.h"
#include "virtual_codec/chip.h"
#include "codec/mixer_settings.h"

namespace {

constexpr std::uint16_t kBase = 0x534;

std::uint64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Switches the port layer; the next access asks for the pair again.
bool Use(const char* ports)
{
    setenv("TARVIK_PORTS", ports, 1);
    std::string error;
    if (!SelectPortBackendFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    PortAccessBase = 0;
    return true;
}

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
        if (!Use("hardware") || CurrentPortBackend() != PortBackend::Service) return 1;
        service.push_back(MicrosecondsPerWrite(kWrites));
        if (!Use("virtual")) return 1;
        direct.push_back(MicrosecondsPerWrite(kWrites * 20));
    }
    if (!LastPortDenial().empty()) return 1;
    const double s = Percentile(service, 0.5), d = Percentile(direct, 0.5);
    std::printf("register write through the service: %.2f us per access (median of %d rounds of %d)\n", s, kRounds,
                kWrites);
    std::printf("register write directly on the virtual codec: %.3f us per access; ratio %.0f\n", d, s / d);
    return 0;
}

void Intervals(const std::vector<std::uint64_t>& times, std::vector<double>* out)
{
    for (std::size_t i = 1; i < times.size(); ++i) out->push_back(static_cast<double>(times[i] - times[i - 1]) / 1000.0);
}

void BareChunk(int cycles, std::vector<double>* out)
{
    std::vector<std::uint64_t> times;
    std::thread sleeper([&] {
        sched_param param{};
        param.sched_priority = 1;  // as the lock thread asks for
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
            std::fprintf(stderr, "portd_bench: the bare loop got no SCHED_FIFO\n");
        const timespec period = {0, 1000000L};
        times.push_back(NowNs());
        for (int i = 0; i < cycles; ++i) {
            clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
            times.push_back(NowNs());
        }
    });
    sleeper.join();
    Intervals(times, out);
}

// The lock thread rewrites DAC (two register accesses per period) through
// the backend `ports`; the chip's index writes of I6 mark the periods.
void LockChunk(const char* ports, int cycles, std::vector<double>* out)
{
    if (!Use(ports)) return;
    const std::uint64_t after = VirtualTraceLastSeq();
    StartLockThread();
    const std::uint64_t wanted = after + 4u * static_cast<std::uint64_t>(cycles + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(cycles));
    while (VirtualTraceLastSeq() < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    StopLockThread();
    std::vector<TraceEntry> trace(4u * static_cast<std::size_t>(cycles + 1));
    trace.resize(ReadVirtualTrace(after, trace.data(), trace.size()));
    std::vector<std::uint64_t> starts;
    for (const TraceEntry& entry : trace)
        if (entry.port == kBase && entry.isWrite && entry.value == kRegDacLeft) starts.push_back(entry.timeNs);
    Intervals(starts, out);
}

int BenchPeriod()
{
    constexpr int kChunks = 10, kCycles = 500;
    std::string error;
    // The trace is read straight from the service's chip file.
    if (!OpenVirtualCodecFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Settings.basePort = kBase;
    LockFlag(ChannelGroup::Dac) = 1;
    Settings.lockRate = 1;
    OpenLockStartGate();
    std::vector<double> lock, direct, bare;
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        LockChunk("hardware", kCycles, &lock);
        BareChunk(kCycles, &bare);
        LockChunk("virtual", kCycles, &direct);
    }
    if (!LastPortDenial().empty() || CurrentPortBackend() != PortBackend::Virtual) return 1;
    std::printf("lock period 1 ms through the service: median %.0f us, p99 %.0f us (%zu periods)\n",
                Percentile(lock, 0.5), Percentile(lock, 0.99), lock.size());
    std::printf("lock period 1 ms directly on the virtual codec: median %.0f us, p99 %.0f us (%zu periods)\n",
                Percentile(direct, 0.5), Percentile(direct, 0.99), direct.size());
    std::printf("bare SCHED_FIFO clock_nanosleep loop: median %.0f us, p99 %.0f us (%zu periods)\n",
                Percentile(bare, 0.5), Percentile(bare, 0.99), bare.size());
    std::printf("p99 ratio to the bare loop: %.2f through the service, %.2f directly\n",
                Percentile(lock, 0.99) / Percentile(bare, 0.99), Percentile(direct, 0.99) / Percentile(bare, 0.99));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "write") == 0) return BenchWrite();
    if (argc == 2 && std::strcmp(argv[1], "period") == 0) return BenchPeriod();
    std::fprintf(stderr, "usage: portd_bench write|period\n");
    return 2;
}
