// Runs inside the 686 test VM as a member of the group audio, with the
// kernel's snd-cs4231 holding QEMU's chip at 0x534: the ALSA access layer
// finds the card, writes through the driver's controls and sees another
// program's set as an event. Prints one "PASS name" or "FAIL name: detail"
// line per check, and INFO lines with what it saw and how long it took.
//   alsa_probe write    find the card, check its coverage, write I6 = 0x9a
//   alsa_probe events   an amixer set of "PCM Playback Volume" seen as an event;
//                       the time a register write through the driver takes
//   alsa_probe restore LEFT RIGHT
//                       with Tarvik's lock holding the DAC at the bytes LEFT
//                       and RIGHT: amixer's sets of "PCM Playback Volume" put
//                       back each time, and how long it takes, beside a bare
//                       amixer set of an unlocked control (figure lines)
//   alsa_probe names DEVICE
//                       the card's names as its driver gives them, one a line
//                       (driver id, short name, long name, mixer name), to
//                       hold a card beside its model

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "codec/driver_maps.h"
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

// What a call of the ALSA layer came to, its reason kept in `reason`.
PortCode Said(const PortStatus& status, char (&reason)[kPortReasonSize])
{
    std::snprintf(reason, sizeof reason, "%s", status.reason);
    return status.code;
}

bool OpenCard()
{
    AlsaUseDrivers(KernelDrivers, kKernelDriverCount);
    char reason[kPortReasonSize] = "";
    const bool opened = Said(AlsaOpenPair(kBase), reason) == PortCode::Ok;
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
    char detail[kPortReasonSize];
    std::snprintf(detail, sizeof detail, "covered registers 0x%x, wanted 0x%x", covered, expected);
    bool passed = Check("alsa-covers-the-registers-of-its-controls", covered == expected, detail);

    char reason[kPortReasonSize] = "";
    bool refused = true;
    for (const std::uint8_t reg : {kRegLineLeft, kRegLineRight, kRegMono})
        refused = Said(AlsaWriteRegister(reg, 0x00), reason) == PortCode::Uncovered && refused;
    passed = Check("alsa-line-and-mono-report-no-control", refused, reason) && passed;
    if (refused) std::printf("INFO alsa: %s\n", reason);

    const bool written = Said(AlsaWriteRegister(kRegDacLeft, kWritten), reason) == PortCode::Ok;
    std::uint8_t back = 0;
    const bool read = written && Said(AlsaReadRegister(kRegDacLeft, 0x00, &back), reason) == PortCode::Ok;
    if (read) std::snprintf(reason, sizeof reason, "I6 reads 0x%02x through the driver", back);
    passed = Check("alsa-write-reads-back-through-the-driver", read && back == kWritten, reason) && passed;
    return passed ? 0 : 1;
}

// A program of another sort sets a control; its event names the registers.
bool AmixerSetIsAnEvent()
{
    std::uint32_t changed = 0;
    char reason[kPortReasonSize] = "";
    AlsaReadEvents(&changed);  // whatever came before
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
    const bool read = readable && Said(AlsaReadEvents(&changed), reason) == PortCode::Ok;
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
    char reason[kPortReasonSize] = "";
    for (int i = 0; i < kTimedWrites; ++i) {
        std::int64_t start = NowNs();
        if (Said(AlsaWriteRegister(kRegDacLeft, static_cast<std::uint8_t>(i & 0x3f)), reason) != PortCode::Ok) {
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
    std::printf(
        "INFO alsa: a register write through the driver (I6: two controls) %s; one control set bare %s "
        "(min / median / max of %d each, interleaved)\n",
        Spread(ours).c_str(), Spread(bares).c_str(), kTimedWrites);
    snd_ctl_elem_value_free(value);
    snd_ctl_close(bare);
}

// ---- restore ------------------------------------------------------------------

constexpr int kRestoreTrials = 60;
constexpr int kSettleMs = 30;  // after a trial, before the next: no event meanwhile

// A control of hw:0 by name, and the events of every control.
struct Watched {
    snd_ctl_t* ctl = nullptr;
    snd_ctl_elem_value_t* value = nullptr;
    snd_ctl_event_t* event = nullptr;
    unsigned numid[2] = {};  // PCM Playback Volume, Aux Playback Volume index 1

    bool Open()
    {
        if (snd_ctl_open(&ctl, "hw:0", SND_CTL_NONBLOCK) < 0 || snd_ctl_elem_value_malloc(&value) < 0 ||
            snd_ctl_event_malloc(&event) < 0 || snd_ctl_subscribe_events(ctl, 1) < 0)
            return false;
        const struct {
            const char* name;
            unsigned index;
        } controls[] = {{"PCM Playback Volume", 0}, {"Aux Playback Volume", 1}};
        for (int c = 0; c < 2; ++c) {
            snd_ctl_elem_info_t* info = nullptr;
            snd_ctl_elem_info_alloca(&info);
            snd_ctl_elem_info_set_interface(info, SND_CTL_ELEM_IFACE_MIXER);
            snd_ctl_elem_info_set_name(info, controls[c].name);
            snd_ctl_elem_info_set_index(info, controls[c].index);
            if (snd_ctl_elem_info(ctl, info) < 0) return false;
            numid[c] = snd_ctl_elem_info_get_numid(info);
        }
        return true;
    }
    // Both channels of the control `c`.
    bool Read(int c, long* left, long* right)
    {
        snd_ctl_elem_value_set_numid(value, numid[c]);
        if (snd_ctl_elem_read(ctl, value) < 0) return false;
        *left = snd_ctl_elem_value_get_integer(value, 0);
        *right = snd_ctl_elem_value_get_integer(value, 1);
        return true;
    }
    // Waits up to `ms` for events; the number of value events of control `c`
    // among them (-1 when none came at all).
    int Await(int c, int ms)
    {
        pollfd descriptor{};
        snd_ctl_poll_descriptors(ctl, &descriptor, 1);
        if (poll(&descriptor, 1, ms) != 1) return -1;
        int count = 0;
        while (snd_ctl_read(ctl, event) == 1)
            if (snd_ctl_event_get_type(event) == SND_CTL_EVENT_ELEM &&
                (snd_ctl_event_elem_get_mask(event) & SND_CTL_EVENT_MASK_VALUE) &&
                snd_ctl_event_elem_get_numid(event) == numid[c])
                ++count;
        return count;
    }
    void Settle()
    {
        while (Await(0, kSettleMs) >= 0) {
        }
    }
};

pid_t StartAmixer(const char* control, const char* values)
{
    std::string id = control;
    char amixer[] = "amixer", quiet[] = "-q", card[] = "-D", zero[] = "hw:0", cset[] = "cset";
    std::string given = values;
    char* argv[] = {amixer, quiet, card, zero, cset, id.data(), given.data(), nullptr};
    pid_t child = 0;
    return posix_spawnp(&child, amixer, nullptr, nullptr, argv, environ) == 0 ? child : -1;
}

bool Exited(pid_t child)
{
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Interleaved: amixer sets the locked DAC volume, and the time from its
// start to the volume back at the lock's level is taken; then amixer sets
// AUX2's volume, unlocked, and the time from its start to the event of that
// set is the baseline (amixer's start and the event's own delivery).
int Restore(std::uint8_t left, std::uint8_t right)
{
    Watched card;
    if (!card.Open()) return Check("lock-restores-an-amixer-set", false, "hw:0 does not open"), 1;
    const long lockedLeft = 63 - (left & 0x3f), lockedRight = 63 - (right & 0x3f);
    std::vector<double> restored, afterSet, bare;
    int notRestored = 0, notSeen = 0;
    char detail[kPortReasonSize] = "";
    PrintLoad("start");
    for (int trial = 0; trial < kRestoreTrials; ++trial) {
        card.Settle();
        char values[16];
        std::snprintf(values, sizeof values, "%d,%d", int(trial % 40), int(trial % 40 + 1));  // never the lock's
        std::int64_t start = NowNs();
        pid_t child = StartAmixer("name=PCM Playback Volume", values);
        bool back = false;
        std::int64_t setSeen = 0;
        for (int events = 0; !back && NowNs() - start < kEventDeadlineMs * 1'000'000LL;) {
            const int seen = card.Await(0, kEventDeadlineMs);
            if (seen < 0) break;
            events += seen;
            if (events > 0 && setSeen == 0) setSeen = NowNs();
            long l = 0, r = 0;
            back = events > 0 && card.Read(0, &l, &r) && l == lockedLeft && r == lockedRight;
        }
        const std::int64_t end = NowNs();
        if (Exited(child) && back) {
            restored.push_back(double(end - start) / 1e6);
            afterSet.push_back(double(end - setSeen) / 1e6);
        } else {
            ++notRestored;
        }

        card.Settle();
        std::snprintf(values, sizeof values, "%d,%d", int(trial % 31), int(trial % 31));
        long l = 0, r = 0;
        if (card.Read(1, &l, &r) && l == trial % 31) std::snprintf(values, sizeof values, "%d,%d", 31, 31);
        start = NowNs();
        child = StartAmixer("name=Aux Playback Volume,index=1", values);
        const bool seen = card.Await(1, kEventDeadlineMs) > 0;
        const std::int64_t delivered = NowNs();
        if (Exited(child) && seen)
            bare.push_back(double(delivered - start) / 1e6);
        else
            ++notSeen;
    }
    PrintLoad("end");
    std::snprintf(detail, sizeof detail, "%d of %d sets not put back, %d bare sets not seen", notRestored,
                  kRestoreTrials, notSeen);
    PrintFigure("amixer set of a locked control to Tarvik's restore, from amixer's start", restored, "ms");
    PrintFigure("amixer's set of a locked control seen to Tarvik's restore seen", afterSet, "ms", "< 10");
    PrintFigure("bare amixer set of an unlocked control to its event, from amixer's start", bare, "ms");
    if (!restored.empty() && !bare.empty())
        PrintRatio("restore over bare set, from amixer's start", MedianOf(restored) / MedianOf(bare));
    return Check("lock-restores-every-amixer-set", notRestored == 0 && notSeen == 0, detail) ? 0 : 1;
}

int Names(const char* device)
{
    snd_ctl_t* ctl = nullptr;
    snd_ctl_card_info_t* info = nullptr;
    snd_ctl_card_info_alloca(&info);
    const int opened = snd_ctl_open(&ctl, device, 0);
    if (opened < 0 || snd_ctl_card_info(ctl, info) < 0) {
        std::printf("%s: %s\n", device, opened < 0 ? snd_strerror(opened) : "no card information");
        if (opened == 0) snd_ctl_close(ctl);
        return 1;
    }
    std::printf("driver %s\nshort %s\nlongname %s\nchip %s\n", snd_ctl_card_info_get_driver(info),
                snd_ctl_card_info_get_name(info), snd_ctl_card_info_get_longname(info),
                snd_ctl_card_info_get_mixername(info));
    snd_ctl_close(ctl);
    return 0;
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
    if (argc == 3 && std::strcmp(argv[1], "names") == 0) return Names(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "restore") == 0)
        return Restore(std::uint8_t(std::strtoul(argv[2], nullptr, 0)),
                       std::uint8_t(std::strtoul(argv[3], nullptr, 0)));
    std::fprintf(stderr, "usage: alsa_probe write|events|restore LEFT RIGHT|names DEVICE\n");
    return 2;
}
