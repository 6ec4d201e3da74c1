// CodecWrite and CodecRead on the virtual codec, and what a Lock box's flag
// costs the window thread; min / median / max over repetitions. The lock
// thread's own figures are lock_bench's.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/port_access.h"
#include "codec/registers.h"
#include "lock/lock_thread.h"
#include "platform/ports/ports.h"
#include "virtual_codec/chip.h"
#include "virtual_codec/ports.h"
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
        if (!SelectPortBackend(&VirtualPorts, &error)) std::fprintf(stderr, "%s\n", error.c_str());
        Settings.basePort = kBase;
    }
    ~ScratchChip() { std::filesystem::remove_all(folder); }
    std::string folder;
};

void EnsureChip() { static ScratchChip chip; }

void BM_CodecWrite(benchmark::State& state)
{
    EnsureChip();
    std::uint8_t value = 0;
    for (auto _ : state) CodecWrite(kRegDacLeft, value++);
}
// Min and max beside the median of the repetitions.
void Spread(benchmark::internal::Benchmark* bench)
{
    bench->Repetitions(10)->ReportAggregatesOnly(true);
    bench->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    bench->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

BENCHMARK(BM_CodecWrite)->Apply(Spread);

void BM_CodecRead(benchmark::State& state)
{
    EnsureChip();
    for (auto _ : state) benchmark::DoNotOptimize(CodecRead(kRegDacLeft));
}
BENCHMARK(BM_CodecRead)->Apply(Spread);

// What a Lock box costs the window thread: the flag's store alone, and with
// the word to the lock thread, which is running and rewriting (so nothing
// is to be woken).
void BM_LockFlagStore(benchmark::State& state)
{
    std::int32_t flag = 0;
    for (auto _ : state) {
        LockFlag(ChannelGroup::Aux2) = flag ^= 1;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LockFlagStore)->Apply(Spread);

void BM_LockFlagStoreAndNote(benchmark::State& state)
{
    EnsureChip();
    Settings.lockRate = 1;
    LockFlag(ChannelGroup::Dac) = 1;
    OpenLockStartGate();
    StartLockThread();
    std::int32_t flag = 0;
    for (auto _ : state) {
        LockFlag(ChannelGroup::Aux2) = flag ^= 1;
        NoteLockChange();
    }
    StopLockThread();
}
BENCHMARK(BM_LockFlagStoreAndNote)->Apply(Spread);

}  // namespace

BENCHMARK_MAIN();
