// A key press on a slider of the text panel, as a person makes it: Down or
// Up typed on a pseudo-terminal, read by the input loop, the strip's and its
// Both partner's port writes, and the redraw written back to the terminal.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "handles/handles.h"
#include "codec/mixer_settings.h"
#include "codec/registers.h"
#include "panel/channel_strips.h"
#include "panel/main_layout.h"
#include "panel/main_window.h"
#include "platform/ports/ports.h"
#include "platform/window/curses/curses.h"
#include "resources/ids.h"
#include "virtual_codec/chip.h"
#include "virtual_codec/ports.h"

namespace {

int Terminal = -1;  // the pty's master side: the person's end
int PanelSide = -1;  // the slave side, the panel's terminal

void Drain()
{
    char buffer[4096];
    while (read(Terminal, buffer, sizeof buffer) > 0) {
    }
}

void KeyPressWithBoth(benchmark::State& state)
{
    BothFlag(ChannelGroup::Dac) = 1;
    PmFocus(WinWindowFromID(MainWindow, ID_DAC_LEFT));
    PmProcessInput();
    Drain();
    const std::uint64_t first = VirtualTraceLastSeq();
    bool down = true;
    pollfd typed{PanelSide, POLLIN, 0};
    for (auto _ : state) {
        const char* key = down ? "\033OB" : "\033OA";  // xterm in keypad mode
        down = !down;
        [[maybe_unused]] const ssize_t written = write(Terminal, key, 3);
        poll(&typed, 1, -1);
        PmProcessInput();
        Drain();
    }
    state.counters["port_ops"] =
        benchmark::Counter(double(VirtualTraceLastSeq() - first), benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv)
{
    winsize size{24, 80, 0, 0};
    if (openpty(&Terminal, &PanelSide, nullptr, nullptr, &size) != 0) {
        std::perror("text_key_bench: openpty");
        return 1;
    }
    fcntl(Terminal, F_SETFL, O_NONBLOCK);
    setenv("TERM", "xterm-256color", 1);
    PmUseTerminal(PanelSide);
    const std::string codec = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                              "/tarvik-text-bench.state";
    std::string error;
    if (!OpenVirtualCodec(codec, kVirtualCodecDefaultBase, &error) ||
        !SelectPortBackend(&VirtualPorts, &error)) {
        std::fprintf(stderr, "text_key_bench: %s\n", error.c_str());
        return 1;
    }
    AnchorBlock = WinInitialize(0);
    if (AnchorBlock == NULLHANDLE || WinCreateMsgQueue(AnchorBlock, 0) == NULLHANDLE) return 1;
    Settings.basePort = kVirtualCodecDefaultBase;
    MainWindow = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, MainDialogProc, NULLHANDLE, DLG_MAIN, nullptr);
    FillSourceLists();
    RefreshAllChannels();
    UpdateEnabledControls();

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("KeyPressWithBoth", KeyPressWithBoth)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WinDestroyWindow(MainWindow);
    WinTerminate(AnchorBlock);
    std::remove(codec.c_str());
    return 0;
}
