// What the direct ports' pair lock costs a register write, against the same
// write without it (as before the lock), interleaved in one run:
//   direct_lock_bench COMMIT
// CodecWrite through the port layer on a bus of the direct row's shape whose
// port operations do nothing (the real ports need the chip, and root), so
// the figures are the layers' own time: without the pair lock, with it, and
// with it while another process writes the same pair as fast as it can.
// 30 rounds of 20000 writes each way, taken in turn; min / median / max of
// the rounds' time per write, in the lines bench/report.py reads.

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "codec/mixer_settings.h"
#include "codec/port_access.h"
#include "codec/registers.h"
#include "platform/ports/backend.h"

namespace {

constexpr std::uint16_t kBase = 0x534;
constexpr int kRounds = 30;
constexpr int kWrites = 20000;

// A bus where nothing answers, bare or with the direct ports' pair lock.
class BareBusBackend : public BytePortBackend {
protected:
    void Write(std::uint32_t, std::uint8_t) override {}
    std::uint8_t Read(std::uint32_t) override { return 0xFF; }
};
class LockedBusBackend : public BareBusBackend {
protected:
    PortStatus HoldPair(std::uint32_t base) override { return DirectPorts.HoldPair(base); }
    void ReleasePair() override { DirectPorts.ReleasePair(); }
};
BareBusBackend BareBus;
LockedBusBackend LockedBus;

double NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// ns per write over one round on the bus.
double Round(PortBackend& bus)
{
    SelectPortBackend(&bus);
    PortAccessBase = 0;
    const double start = NowNs();
    for (int i = 0; i < kWrites; ++i) CodecWrite(kRegDacLeft, std::uint8_t(i));
    return (NowNs() - start) / kWrites;
}

// Another process writing the same pair through the lock while `*go` is set.
pid_t StartContender(std::atomic<int>* go)
{
    const pid_t child = fork();
    if (child != 0) return child;
    SelectPortBackend(&LockedBus);
    for (;;) {
        while (go->load() == 0) std::this_thread::yield();
        CodecWrite(kRegDacRight, 0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* commit = argc > 1 ? argv[1] : "unknown";
    char name[] = "/tmp/tarvik-bench-XXXXXX";
    const std::string folder = std::string(mkdtemp(name)) + "/locks";
    DirectPortsUseLockFolder(folder.c_str());
    Settings.basePort = kBase;
    auto* go = static_cast<std::atomic<int>*>(
        mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    go->store(0);
    const pid_t contender = StartContender(go);

    std::printf(
        "a register write on the direct ports' path, the port operations doing nothing "
        "(commit %s, %u CPUs, uid %u)\n",
        commit, std::thread::hardware_concurrency(), getuid());
    PrintLoad("start");
    std::vector<double> bare, locked, contended;
    for (int round = 0; round < kRounds; ++round) {
        bare.push_back(Round(BareBus));
        locked.push_back(Round(LockedBus));
        go->store(1);
        contended.push_back(Round(LockedBus));
        go->store(0);
    }
    PrintLoad("end");
    kill(contender, SIGKILL);
    waitpid(contender, nullptr, 0);
    std::filesystem::remove_all(std::filesystem::path(folder).parent_path());

    PrintFigure("direct ports: a register write without the pair lock (before)", bare, "ns");
    PrintFigure("direct ports: a register write with the pair lock", locked, "ns");
    PrintFigure("direct ports: a register write with the pair lock, another process writing the pair", contended, "ns");
    PrintRatio("a register write, with the pair lock / without", MedianOf(locked) / MedianOf(bare));
    return 0;
}
