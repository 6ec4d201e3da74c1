// Runs inside the 686 test VM as a member of the group audio, with the
// kernel's snd-cs4231 holding QEMU's chip at 0x534: the ALSA access layer
// finds the card, writes through the driver's controls and sees another
// program's set as an event. Prints one "PASS name" or "FAIL name: detail"
// line per check, and INFO lines with what it saw and how long it took.
//   alsa_probe write    find the card, check its coverage, write I6 = 0x9a
//   alsa_probe events   an amixer set of "PCM Playback Volume" seen as an event;
//                       the time a register write through the driver takes

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "codec/register_fields.h"
#include "platform/ports/alsa.h"

extern char** environ;

namespace {

constexpr std::uint32_t kBase = 0x534;
constexpr std::uint8_t kWritten = 0x9a;  // DAC left muted at level 26, bit 6 clear
constexpr int kEventDeadlineMs = 10000;
constexpr int kTimedWrites = 200;

std::int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

bool Check(const char* name, bool passed, const char* detail)
{
    if (passed)
        std::printf("PASS %s\n", name);
    else
        std::printf("FAIL %s: %s\n", name, detail);
    return passed;
}

constexpr std::uint32_t Bit(std::uint8_t reg) { return std::uint32_t{1} << reg; }

bool OpenCard()
{
    AlsaUseRegisters(DriverRegisterMap.data(), kManagedRegisterCount);
    char reason[kAlsaReasonSize] = "";
    const bool opened = AlsaOpenPair(kBase, reason) == 0;
    Check("alsa-card-found-at-0x534", opened, reason);
    if (opened) std::printf("INFO alsa card at 0x534: %s\n", AlsaOpenCard().longName);
    return opened;
}

int Write()
{
    if (!OpenCard()) return 1;
    const std::uint32_t covered = AlsaCoveredRegisters();
    const std::uint32_t expected = Bit(kRegAdcLeft) | Bit(kRegAdcRight) | Bit(kRegAux1Left) | Bit(kRegAux1Right) |
                                   Bit(kRegAux2Left) | Bit(kRegAux2Right) | Bit(kRegDacLeft) | Bit(kRegDacRight) |
                                   Bit(kRegLoopback);
    char detail[kAlsaReasonSize];
    std::snprintf(detail, sizeof detail, "covered registers 0x%x, wanted 0x%x", covered, expected);
    bool passed = Check("alsa-covers-the-registers-of-its-controls", covered == expected, detail);

    char reason[kAlsaReasonSize] = "";
    bool refused = true;
    for (const std::uint8_t reg : {kRegLineLeft, kRegLineRight, kRegMono})
        refused = AlsaWriteRegister(reg, 0x00, reason) == EOPNOTSUPP && refused;
    passed = Check("alsa-line-and-mono-report-no-control", refused, reason) && passed;
    if (refused) std::printf("INFO alsa: %s\n", reason);

    const bool written = AlsaWriteRegister(kRegDacLeft, kWritten, reason) == 0;
    std::uint8_t back = 0;
    const bool read = written && AlsaReadRegister(kRegDacLeft, 0x00, &back, reason) == 0;
    if (read) std::snprintf(reason, sizeof reason, "I6 reads 0x%02x through the driver", back);
    passed = Check("alsa-write-reads-back-through-the-driver", read && back == kWritten, reason) && passed;
    return passed ? 0 : 1;
}

// A program of another sort sets a control; its event names the registers.
bool AmixerSetIsAnEvent()
{
    std::uint32_t changed = 0;
    char reason[kAlsaReasonSize] = "";
    AlsaReadEvents(&changed, reason);  // whatever came before
    char amixer[] = "amixer", quiet[] = "-q", card[] = "-D", zero[] = "hw:0", cset[] = "cset",
         name[] = "name=PCM Playback Volume", value[] = "10,10";
    char* argv[] = {amixer, quiet, card, zero, cset, name, value, nullptr};
    const std::int64_t start = NowNs();
    pid_t child = 0;
    if (posix_spawnp(&child, amixer, nullptr, nullptr, argv, environ) != 0)
        return Check("alsa-amixer-set-is-an-event", false, "cannot start amixer");
    pollfd descriptor{AlsaEventDescriptor(), POLLIN, 0};
    const bool readable = poll(&descriptor, 1, kEventDeadlineMs) == 1;
    const std::int64_t seen = NowNs();
    const bool read = readable && AlsaReadEvents(&changed, reason) == 0;
    int status = 0;
    waitpid(child, &status, 0);
    const std::uint32_t dac = Bit(kRegDacLeft) | Bit(kRegDacRight);
    if (read) std::snprintf(reason, sizeof reason, "changed registers 0x%x, wanted 0x%x", changed, dac);
    if (!readable) std::snprintf(reason, sizeof reason, "no event within %d ms", kEventDeadlineMs);
    std::printf("INFO alsa: amixer's set seen as an event %.1f ms after amixer was started\n",
                double(seen - start) / 1e6);
    return Check("alsa-amixer-set-is-an-event", read && changed == dac && WIFEXITED(status) && WEXITSTATUS(status) == 0,
                 reason);
}

std::string Spread(std::vector<std::int64_t> times)
{
    std::sort(times.begin(), times.end());
    char text[80];
    std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f us", double(times.front()) / 1e3,
                  double(times[times.size() / 2]) / 1e3, double(times.back()) / 1e3);
    return text;
}

// A register write through the driver (I6: a read and a set of each of its
// two controls) against the bare set of one control, as amixer does it,
// interleaved.
void TimeWrites()
{
    snd_ctl_t* bare = nullptr;
    snd_ctl_elem_value_t* value = nullptr;
    if (snd_ctl_open(&bare, "hw:0", 0) < 0 || snd_ctl_elem_value_malloc(&value) < 0) {
        std::printf("INFO alsa: no timing: hw:0 does not open\n");
        return;
    }
    snd_ctl_elem_value_set_interface(value, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_value_set_name(value, "PCM Playback Volume");
    std::vector<std::int64_t> ours, bares;
    char reason[kAlsaReasonSize] = "";
    for (int i = 0; i < kTimedWrites; ++i) {
        std::int64_t start = NowNs();
        if (AlsaWriteRegister(kRegDacLeft, static_cast<std::uint8_t>(i & 0x3f), reason) != 0) {
            std::printf("INFO alsa: timing stopped: %s\n", reason);
            return;
        }
        ours.push_back(NowNs() - start);
        snd_ctl_elem_value_set_integer(value, 0, i & 0x3f);
        snd_ctl_elem_value_set_integer(value, 1, i & 0x3f);
        start = NowNs();
        if (snd_ctl_elem_write(bare, value) < 0) {
            std::printf("INFO alsa: timing stopped: the bare set failed\n");
            return;
        }
        bares.push_back(NowNs() - start);
    }
    std::printf("INFO alsa: a register write through the driver (I6: two controls) %s; one control set bare %s "
                "(min / median / max of %d each, interleaved)\n",
                Spread(ours).c_str(), Spread(bares).c_str(), kTimedWrites);
    snd_ctl_elem_value_free(value);
    snd_ctl_close(bare);
}

int Events()
{
    if (!OpenCard()) return 1;
    const bool passed = AmixerSetIsAnEvent();
    TimeWrites();
    return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "write") == 0) return Write();
    if (argc == 2 && std::strcmp(argv[1], "events") == 0) return Events();
    std::fprintf(stderr, "usage: alsa_probe write|events\n");
    return 2;
}
