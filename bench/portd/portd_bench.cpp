// The port service on the virtual backend, against the same chip directly:
// a register write through the service vs directly, back to back, in
// interleaved rounds; microseconds per access, min / median / max of the
// rounds, in the lines bench/report.py reads (bench/README.md). The lock
// thread's figures through the service are lock_bench's.
// Environment: TARVIK_PORTD_SOCKET (the service), TARVIK_VIRTUAL_CODEC (its chip).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/port_access.h"
#include "codec/registers.h"
#include "bench/codec/bench_support.h"
#include "bench/figures.h"
#include "codec/mixer_settings.h"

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "write") != 0) {
        std::fprintf(stderr, "usage: portd_bench write\n");
        return 2;
    }
    PrintLoad("start");
    const int status = BenchWrite();
    PrintLoad("end");
    return status;
}
