#include "tools/probe.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/port_access.h"
#include "codec/registers.h"
#include "platform/ports/alsa.h"
#include "platform/ports/backend.h"
#include "platform/ports/ioports.h"
#include "tools/tool_text.h"
#include "virtual_codec/ports.h"

namespace {

// I25 as the kernel's driver tells the chips apart by it (bits 7-5 and 2-0).
const char* ChipOfVersion(std::uint8_t version)
{
    constexpr struct {
        std::uint8_t bits;
        const char* chip;
    } chips[] = {{0x80, "CS4231"},  {0xa0, "CS4231A"}, {0xa2, "CS4232"},
                 {0xb2, "CS4232A"}, {0x83, "CS4236"},  {0x03, "CS4236B"}};
    for (const auto& row : chips)
        if ((version & 0xe7) == row.bits) return row.chip;
    return "a version the kernel's driver does not know";
}

// "I0 I1 I6" for the managed registers among the bits, in register order.
std::string RegisterNames(std::uint32_t bits)
{
    std::string names;
    for (const ManagedRegister& row : ManagedRegisters)
        if (bits & RegisterBit(row.reg)) names += (names.empty() ? "I" : " I") + std::to_string(row.reg);
    return names;
}

// The ALSA cards of the family (those of a driver with a map, or whose long
// name shows a base), each strip's controls, and the devices that could
// not be opened. Returns how many cards it found.
int ProbeAlsaCards(const std::vector<AlsaCard>& cards)
{
    int found = 0;
    for (const AlsaCard& card : cards) {
        if (card.mapName.empty() && card.base == 0) {
            if (!card.error.empty()) std::printf("ALSA %s: %s\n", card.device.c_str(), card.error.c_str());
            continue;
        }
        ++found;
        std::printf("ALSA %s", card.device.c_str());
        if (card.base != 0) std::printf(" at 0x%x", card.base);
        std::printf(": %s\n  driver %s (%s), chip %s, ", card.longName.c_str(), card.driverId.c_str(),
                    card.module.empty() ? "a driver of no map" : card.module.c_str(), card.chip.c_str());
        if (card.base != 0)
            std::printf("codec base from the %s", card.baseFrom.c_str());
        else
            std::printf("codec base not shown");
        if (!card.mapName.empty()) std::printf(", map: %s", card.mapName.c_str());
        std::printf("\n");
        if (!card.error.empty()) {
            std::printf("  %s\n", card.error.c_str());
            continue;
        }
        if (card.mapName.empty()) {
            std::printf("  its controls are not used: Tarvik has no map for its driver\n");
            continue;
        }
        std::printf("  ");
        if (card.covered) std::printf("controls for %s", RegisterNames(card.covered).c_str());
        if (const std::uint32_t missing = kManagedRegisterBits & ~card.covered)
            std::printf("%snone for %s", card.covered ? "; " : "", RegisterNames(missing).c_str());
        std::printf("\n");
        for (const AlsaFieldUse& use : card.fields) {
            const std::string what = ChannelName(use.reg) + " " + FieldName(use);
            if (use.control.empty())
                std::printf("  %s: none (%s)\n", what.c_str(), use.reason.c_str());
            else
                std::printf("  %s: `%s` #%u %s (the driver's name for I%u)\n", what.c_str(), use.control.c_str(),
                            use.index, ChannelWord(use.channel), use.reg);
        }
    }
    if (found == 0) std::printf("ALSA: no card of the CS4231 family\n");
    return found;
}

// The driver that /proc/ioports says holds base..base+1, escaped, or "" (the
// kernel shows the addresses to CAP_SYS_ADMIN only, so without it nothing
// shows as held).
std::string IoportsHolder(std::uint16_t base)
{
    std::vector<PortRange> held;
    bool hidden = false;
    if (!ReadIoports(&held, &hidden) || hidden) return {};
    const PortRange* holder = PairHolder(base, held);
    return holder ? holder->holder : std::string();
}

// One base: left alone where a driver holds it (a read would race the
// driver's own index and data writes, or reach another device), else I12
// and, in MODE 2, I25.
bool ProbeBase(std::uint16_t base, const std::vector<AlsaCard>& cards)
{
    for (const AlsaCard& card : cards)
        if (card.base == base) {
            std::printf("  0x%x: held by the kernel's driver (ALSA %s); not read\n", base, card.device.c_str());
            return true;
        }
    if (CurrentPortBackend() == &AlsaPorts) {  // its ports are only the cards' controls
        std::printf("  0x%x: no ALSA card sits at 0x%x\n", base, base);
        return false;
    }
    if (CurrentPortBackend() == &DirectPorts)
        if (const std::string holder = IoportsHolder(base); !holder.empty()) {
            std::printf("  0x%x: held by %s (/proc/ioports); not read\n", base, holder.c_str());
            return false;
        }
    PointCodecAt(base);
    bool answered = false;
    const std::uint8_t mode = CodecRead(kRegMode, &answered);
    if (!answered) {
        std::printf("  0x%x: %s\n", base, LastPortDenial().c_str());
        return false;
    }
    if (mode == 0xFF) {
        std::printf("  0x%x: nothing answers\n", base);
        return false;
    }
    if ((mode & kIdentityBits) != kFamilyIdentity) {
        std::printf("  0x%x: I12 0x%02x: no CS4231-family codec (identity bits 0x%x)\n", base, mode,
                    mode & kIdentityBits);
        return false;
    }
    if (!(mode & kMode2Bit)) {
        std::printf("  0x%x: I12 0x%02x: CS4231 family, MODE 1 (I25 is reached in MODE 2 only)\n", base, mode);
        return true;
    }
    const std::uint8_t version = CodecRead(kRegVersion);
    std::printf("  0x%x: I12 0x%02x: CS4231 family, MODE 2; I25 0x%02x: %s\n", base, mode, version,
                ChipOfVersion(version));
    return true;
}

const char* BackendWords()
{
    const struct {
        const PortBackend* backend;
        const char* words;
    } Words[] = {
        {&ServicePorts, "through the port service"},
        {&DirectPorts, "directly"},
        {&AlsaPorts, "through the kernel's driver"},
        {&VirtualPorts, "on the virtual codec"},
    };
    for (const auto& row : Words)
        if (row.backend == CurrentPortBackend()) return row.words;
    return "through no backend";
}

}  // namespace

bool Probe(std::uint16_t givenBase)
{
    const std::vector<AlsaCard> cards = ListAlsaCards();
    bool answered = ProbeAlsaCards(cards) > 0;
    std::printf("ports %s:\n", BackendWords());
    for (const std::uint16_t base : UsualBases) answered = ProbeBase(base, cards) || answered;
    if (std::find(std::begin(UsualBases), std::end(UsualBases), givenBase) == std::end(UsualBases))
        answered = ProbeBase(givenBase, cards) || answered;
    return answered;
}
