// CodecWrite on the virtual codec, and how closely the lock thread keeps its
// period beside a bare clock_nanosleep loop.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

// A chip of the benchmark's own, removed at exit.
struct ScratchChip {
    ScratchChip()
    {
        char name[] = "/tmp/tarvik-bench-XXXXXX";
        folder = mkdtemp(name);
        setenv("TARVIK_VIRTUAL_CODEC", (folder + "/chip.state").c_str(), 1);
        unsetenv("TARVIK_VIRTUAL_BASE");
        std::string error;
        if (!SelectPortBackend(PortBackend::Virtual, &error)) std::fprintf(stderr, "%s\n", error.c_str());
        Settings.basePort = kBase;
    }
    ~ScratchChip() { std::filesystem::remove_all(folder); }
    std::string folder;
};

void EnsureChip()
{
    static ScratchChip chip;
}

void BM_CodecWrite(benchmark::State& state)
{
    EnsureChip();
    std::uint8_t value = 0;
    for (auto _ : state) CodecWrite(kRegDacLeft, value++);
}
BENCHMARK(BM_CodecWrite);

void BM_CodecRead(benchmark::State& state)
{
    EnsureChip();
    for (auto _ : state) benchmark::DoNotOptimize(CodecRead(kRegDacLeft));
}
BENCHMARK(BM_CodecRead);

std::uint64_t Percentile(std::vector<std::uint64_t> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::vector<std::uint64_t> Differences(const std::vector<std::uint64_t>& times)
{
    std::vector<std::uint64_t> intervals;
    for (std::size_t i = 1; i < times.size(); ++i) intervals.push_back(times[i] - times[i - 1]);
    return intervals;
}

std::uint64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

// The same loop without any work, on a thread of the same class.
std::vector<std::uint64_t> BareSleepIntervals(int periodMs, int cycles)
{
    std::vector<std::uint64_t> times;
    std::thread sleeper([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        const timespec period = {periodMs / 1000, (periodMs % 1000) * 1000000L};
        times.push_back(NowNs());
        for (int i = 0; i < cycles; ++i) {
            clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
            times.push_back(NowNs());
        }
    });
    sleeper.join();
    return Differences(times);
}

// The starts of the lock thread's rewrites of the DAC group, from the trace.
std::vector<std::uint64_t> LockIntervals(int periodMs, int cycles)
{
    LockFlag(ChannelGroup::Dac) = 1;
    Settings.lockRate = periodMs;
    const std::uint64_t after = VirtualTraceLastSeq();
    StartLockThread();
    const std::uint64_t wanted = after + 4u * static_cast<std::uint64_t>(cycles + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(periodMs * cycles));
    while (VirtualTraceLastSeq() < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    StopLockThread();

    std::vector<TraceEntry> trace(4u * static_cast<std::size_t>(cycles + 1));
    trace.resize(ReadVirtualTrace(after, trace.data(), trace.size()));
    std::vector<std::uint64_t> starts;
    for (const TraceEntry& entry : trace)
        if (entry.port == kBase && entry.value == kRegDacLeft) starts.push_back(entry.timeNs);
    return Differences(starts);
}

void BM_LockPeriod(benchmark::State& state)
{
    EnsureChip();
    OpenLockStartGate();
    const int periodMs = static_cast<int>(state.range(0));
    const int cycles = static_cast<int>(state.range(1));
    std::vector<std::uint64_t> lock, bare;
    for (auto _ : state) {
        lock = LockIntervals(periodMs, cycles);
        bare = BareSleepIntervals(periodMs, cycles);
    }
    const auto us = [](std::uint64_t ns) { return static_cast<double>(ns) / 1000.0; };
    state.counters["lock_median_us"] = us(Percentile(lock, 0.5));
    state.counters["lock_p99_us"] = us(Percentile(lock, 0.99));
    state.counters["bare_median_us"] = us(Percentile(bare, 0.5));
    state.counters["bare_p99_us"] = us(Percentile(bare, 0.99));
    state.counters["p99_ratio"] = us(Percentile(lock, 0.99)) / us(Percentile(bare, 0.99));
}
BENCHMARK(BM_LockPeriod)
    ->ArgNames({"ms", "cycles"})
    ->Args({1, 2000})
    ->Args({10, 300})
    ->Args({100, 50})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
