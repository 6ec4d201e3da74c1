// The cost of a user's slider move on the virtual codec: the notification
// through the strip's two port writes and its Both partner's, and a refresh
// of every strip.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "handles/handles.h"
#include "codec/registers.h"
#include "panel/channel_strips.h"
#include "panel/main_layout.h"
#include "platform/ports/ports.h"
#include "virtual_codec/chip.h"
#include "virtual_codec/ports.h"
#include "resources/ids.h"
#include "codec/mixer_settings.h"

namespace {

constexpr MPARAM kArmInIncrements = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);

// Port operations per iteration, read from the chip's trace: a check that
// every iteration really reached the codec.
class PortOperationCount {
public:
    PortOperationCount() : first_(VirtualTraceLastSeq()) {}
    void Report(benchmark::State& state) const
    {
        state.counters["port_ops"] =
            benchmark::Counter(double(VirtualTraceLastSeq() - first_), benchmark::Counter::kAvgIterations);
    }

private:
    std::uint64_t first_;
};

MRESULT PanelProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg != WM_CONTROL) return WinDefDlgProc(hwnd, msg, mp1, mp2);
    HandleControlNotification(hwnd, mp1);
    return 0;
}

// The arm moves as under a drag: every call a new position, notified by the
// slider itself and handled with DAC Both set.
void SliderMoveWithBoth(benchmark::State& state)
{
    BothFlag(ChannelGroup::Dac) = 1;
    USHORT arm = 0;
    const PortOperationCount ops;
    for (auto _ : state) {
        arm = static_cast<USHORT>((arm + 1) % 128);
        WinSendDlgItemMsg(MainWindow, ID_DAC_LEFT, SLM_SETSLIDERINFO, kArmInIncrements, MPFROMSHORT(arm));
    }
    ops.Report(state);
}
BENCHMARK(SliderMoveWithBoth)->Unit(benchmark::kMicrosecond);

// The handler alone, for a slider whose arm has not moved since the last one.
void NotificationWithBoth(benchmark::State& state)
{
    BothFlag(ChannelGroup::Dac) = 1;
    const PortOperationCount ops;
    for (auto _ : state) HandleControlNotification(MainWindow, MPFROM2SHORT(ID_DAC_LEFT, SLN_SLIDERTRACK));
    ops.Report(state);
}
BENCHMARK(NotificationWithBoth)->Unit(benchmark::kMicrosecond);

void RefreshAll(benchmark::State& state)
{
    std::uint8_t byte = 0;
    const PortOperationCount ops;
    for (auto _ : state) {
        // New bytes every round, so every control has to move.
        byte = static_cast<std::uint8_t>(byte + 0x55);
        for (const ManagedRegister& managed : ManagedRegisters) RegisterShadow[managed.reg] = byte;
        RefreshAllChannels();
    }
    ops.Report(state);
}
BENCHMARK(RefreshAll)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A chip of the benchmark's own: the backend opens the file TARVIK_VIRTUAL_CODEC names.
    char folder[] = "/tmp/tarvik-panel-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("panel_bench: mkdtemp");
        return 1;
    }
    const std::string state = std::string(folder) + "/chip.state";
    setenv("TARVIK_VIRTUAL_CODEC", state.c_str(), 1);
    unsetenv("TARVIK_VIRTUAL_BASE");
    std::string error;
    if (!SelectPortBackend(&VirtualPorts, &error)) {
        std::fprintf(stderr, "panel_bench: %s\n", error.c_str());
        return 1;
    }
    AnchorBlock = WinInitialize(0);
    if (AnchorBlock == NULLHANDLE || WinCreateMsgQueue(AnchorBlock, 0) == NULLHANDLE) {
        std::fprintf(stderr, "panel_bench: no window system\n");
        return 1;
    }
    Settings.basePort = kVirtualCodecDefaultBase;
    MainWindow = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, PanelProc, NULLHANDLE, DLG_MAIN, nullptr);
    FillSourceLists();
    RefreshAllChannels();
    UpdateEnabledControls();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WinDestroyWindow(MainWindow);
    std::remove(state.c_str());
    rmdir(folder);
    return 0;
}
