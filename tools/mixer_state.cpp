#include "tools/mixer_state.h"

#include <cstdio>
#include <vector>

#include "codec/mixer_settings.h"
#include "codec/port_access.h"
#include "codec/registers.h"
#include "platform/ports/alsa.h"
#include "platform/ports/backend.h"
#include "platform/profile/ini.h"
#include "platform/profile/owned_file.h"
#include "platform/text/escape.h"
#include "tools/hex_text.h"

namespace {

void Say(const std::string& line) { std::fprintf(stderr, "tarvik-codec: %s\n", line.c_str()); }

std::string Hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// Each register with its profile key ("DACLeft", "Mono"), in the group
// table's order, left before right: I6 I7 I0 I1 I2 I3 I4 I5 I18 I19 I26 I13,
// the profile's own. Store reads and restore writes in this order.
template <typename Visit>
void ForEachRegister(Visit visit)
{
    for (const GroupInfo& group : Groups)
        for (int i = 0; i < group.registerCount; ++i) {
            const Side side = group.registerCount == 1 ? Side::Single : i == 0 ? Side::Left : Side::Right;
            visit(group.registers[i], std::string(group.name) + NameOf(side).key);
        }
}

// Register names for a line: " I6 I7".
void Append(std::string& names, std::uint8_t reg) { names += " I" + std::to_string(reg); }

// The base the file names: false, with a line ending in `outcome`, for a
// value that is no base port (0 among them); *found says whether it names one.
bool FileBase(const IniFile& file, const std::string& shownPath, const char* outcome, std::uint16_t* base,
              bool* found)
{
    const std::string* value = FindIniValue(file, kProfileApp, kBasePortKey);
    *found = value != nullptr;
    if (!value) return true;
    std::uint32_t port = 0;
    if (!ParseHexText(*value, 0xFFFF, &port) || port == 0) {
        Say(shownPath + ": BasePort=" + Escaped(*value) + " is not a base port (hex, 1 to ffff); " + outcome);
        return false;
    }
    *base = static_cast<std::uint16_t>(port);
    return true;
}

// The registers a codec's pair reaches, a bit per register number, and why
// the others are not reached. Those the kernel's driver has no control for
// are the card as it is: each is noted, and leaving it is no failure.
struct Reach {
    std::uint32_t registers = 0;
    std::string why;
    bool throughDriver = false;
};

// Whether the pair is the kernel driver's: its controls serve it, or its
// card holds it and cannot be used.
bool DriversPair()
{
    const PortBackend* backend = CurrentPortBackend();
    return backend && backend->DriversOwn();
}

// The kernel driver's card at the base of a pair that is the driver's,
// opened or not, as its driver names it; empty for none.
std::string DriversCard(std::uint32_t base)
{
    if (!DriversPair()) return "";
    for (const AlsaCard& card : ListAlsaCards())
        if (card.base == base) return Escaped(card.driverId + " - " + card.longName);
    return "";
}

// Whether a codec of the family answers at the base (I12, which is only
// read), and what of it can be reached. Says why not. Through the kernel
// driver's controls, which have none for I12, the driver has found the codec,
// and what it has controls for is reached.
bool FindCodec(std::uint16_t base, const char* outcome, Reach* reach)
{
    Settings.basePort = base;
    const std::uint32_t covered = CodecCoveredRegisters();
    if (!(covered & RegisterBit(kRegMode))) {
        *reach = {covered, CodecUncoveredReason(), DriversPair()};
        return true;
    }
    bool answered = false;
    const std::uint8_t mode = CodecRead(kRegMode, &answered);
    if (!answered) {  // the port layer has said why
        Say(std::string(outcome) + ": no answer at 0x" + Hex(base));
        return false;
    }
    if ((mode & kIdentityBits) != kFamilyIdentity) {
        char text[96];
        std::snprintf(text, sizeof text, "no CS4231-family codec at 0x%x (I12 0x%02x); %s", base, mode, outcome);
        Say(text);
        return false;
    }
    const std::uint32_t mode1 = RegisterBit(kFirstMode2Register) - 1;
    *reach = {(mode & kMode2Bit) ? covered : covered & mode1, "the codec is in MODE 1, where they cannot be reached",
              false};
    return true;
}

bool Reaches(const Reach& reach, std::uint8_t reg) { return reach.registers & RegisterBit(reg); }

// "I18 (LineLeft)"
std::string Named(std::uint8_t reg, const std::string& key) { return "I" + std::to_string(reg) + " (" + key + ")"; }

// At boot and shutdown a base the kernel's driver holds is its card's, which
// ALSA's own restore keeps: whether it is, said so, with nothing touched.
bool LeftToTheDriver(std::uint16_t base, DriverBase driverBase, const char* outcome)
{
    if (driverBase != DriverBase::LeftAlone) return false;
    Settings.basePort = base;
    CodecCoveredRegisters();  // asks for the pair, which the driver's card takes where it sits there
    const std::string card = DriversCard(base);
    if (card.empty()) return false;
    Say("0x" + Hex(base) + " is held by the kernel's driver (" + card +
        "), whose card ALSA's own restore keeps at boot: left alone, " + outcome);
    return true;
}

}  // namespace

bool StoreMixerState(const std::string& path, std::optional<std::uint16_t> base, std::uint16_t defaultBase,
                     DriverBase driverBase)
{
    const std::string shownPath = Escaped(path);
    std::string text, error;
    if (ReadWholeFile(path, &text, &error) == FileRead::Failed) {
        Say(Escaped(error) + "; nothing stored");
        return false;
    }
    IniFile file = ParseIni(text);
    if (!base) {
        std::uint16_t named = defaultBase;
        bool found = false;
        if (!FileBase(file, shownPath, "nothing stored", &named, &found)) return false;
        base = named;
    }
    if (LeftToTheDriver(*base, driverBase, "nothing stored")) return true;
    Reach reach;
    if (!FindCodec(*base, "nothing stored", &reach)) return false;

    SetIniValue(file, kProfileApp, kBasePortKey, Hex(*base));  // first in a new file, as in the profile
    std::string unanswered, unreached;
    std::vector<std::string> noted;
    bool storedAny = false;
    ForEachRegister([&](std::uint8_t reg, const std::string& key) {
        if (!Reaches(reach, reg) && reach.throughDriver)
            return noted.push_back(Named(reg, key) + " not stored, its key in " + shownPath +
                                   " left as it was: " + reach.why);
        if (!Reaches(reach, reg)) return Append(unreached, reg);
        bool answered = false;
        const std::uint8_t byte = CodecRead(reg, &answered);
        if (!answered) return Append(unanswered, reg);
        SetIniValue(file, kProfileApp, key, Hex(byte));
        storedAny = true;
    });
    if (!storedAny) {
        Say("nothing stored: no register answered at 0x" + Hex(*base) + "; " + shownPath + " is left as it was");
        return false;
    }
    const std::string newText = IniText(file);
    if (newText != text && !ReplaceOwnedFile(path, newText, "", &error)) {
        Say("nothing stored: " + Escaped(error));
        return false;
    }
    for (const std::string& line : noted) Say(line);
    const std::string kept = "; their keys in " + shownPath + " are left as they were";
    if (!unanswered.empty()) Say("not stored (no answer):" + unanswered + kept);
    if (!unreached.empty()) Say("not stored:" + unreached + ": " + reach.why + kept);
    return unanswered.empty() && unreached.empty();
}

bool RestoreMixerState(const std::string& path, std::optional<std::uint16_t> base, DriverBase driverBase)
{
    const std::string shownPath = Escaped(path);
    std::string text, error;
    if (!NoLinkToAnotherUser(path, "; nothing restored", &error)) {
        Say(Escaped(error));
        return false;
    }
    switch (ReadWholeFile(path, &text, &error)) {
    case FileRead::Missing:
        Say(shownPath + ": no such file; nothing restored");
        return false;
    case FileRead::Failed:
        Say(Escaped(error) + "; nothing restored");
        return false;
    case FileRead::Read:
        break;
    }
    const IniFile file = ParseIni(text);
    if (!base) {
        std::uint16_t named = 0;
        bool found = false;
        if (!FileBase(file, shownPath, "nothing restored", &named, &found)) return false;
        if (!found) {
            Say(shownPath + " names no BasePort; nothing restored");
            return false;
        }
        base = named;
    }

    // Every byte is taken from the file before any port is touched.
    struct Write {
        std::uint8_t reg;
        std::uint8_t byte;
        std::string key;
    } writes[kManagedRegisterCount];
    int count = 0;
    bool allTaken = true;
    std::string unnamed;
    ForEachRegister([&](std::uint8_t reg, const std::string& key) {
        const std::string* value = FindIniValue(file, kProfileApp, key);
        if (!value) {
            unnamed += (unnamed.empty() ? "" : ", ") + key + " (I" + std::to_string(reg) + ")";
            return;
        }
        std::uint32_t byte = 0;
        if (!ParseHexText(*value, 0xFF, &byte)) {
            Say(shownPath + ": " + key + "=" + Escaped(*value) + " is not a byte (hex, 0 to ff); I" +
                std::to_string(reg) + " not written");
            allTaken = false;
            return;
        }
        writes[count++] = {reg, static_cast<std::uint8_t>(byte), key};
    });
    if (count == 0) {
        Say(shownPath + " holds no register byte to write; nothing restored");
        return false;
    }
    if (LeftToTheDriver(*base, driverBase, "nothing restored")) return true;
    if (!unnamed.empty()) Say(shownPath + " has no " + unnamed + ": not written");

    Reach reach;
    if (!FindCodec(*base, "nothing restored", &reach)) return false;
    std::string unanswered, unreached;
    for (int i = 0; i < count; ++i) {
        if (!Reaches(reach, writes[i].reg) && reach.throughDriver)
            Say(Named(writes[i].reg, writes[i].key) + " not written: " + reach.why);
        else if (!Reaches(reach, writes[i].reg))
            Append(unreached, writes[i].reg);
        else if (!CodecWrite(writes[i].reg, writes[i].byte))
            Append(unanswered, writes[i].reg);
    }
    if (!unanswered.empty()) Say("not restored (no answer):" + unanswered);
    if (!unreached.empty()) Say("not restored:" + unreached + ": " + reach.why);
    return allTaken && unanswered.empty() && unreached.empty();
}
