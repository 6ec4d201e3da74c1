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
#include "platform/window/translate.h"
#include "tools/hex_text.h"
#include "tools/tool_text.h"

namespace {

// How a store or a restore that stops early ends, at the end of its line.
constexpr const char* kNothingStored = N_("nothing stored");
constexpr const char* kNothingRestored = N_("nothing restored");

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
bool FileBase(const IniFile& file, const std::string& shownPath, const char* outcome, std::uint16_t* base, bool* found)
{
    const std::string* value = FindIniValue(file, kProfileApp, kBasePortKey);
    *found = value != nullptr;
    if (!value) return true;
    std::uint32_t port = 0;
    if (!ParseHexText(*value, 0xFFFF, &port) || port == 0) {
        Say(Formatted(Translate("%s: BasePort=%s is not a base port (hex, 1 to ffff); %s"), shownPath.c_str(),
                      Escaped(*value).c_str(), Translate(outcome)));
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
    PointCodecAt(base);
    const std::uint32_t covered = CodecCoveredRegisters();
    if (!(covered & RegisterBit(kRegMode))) {
        *reach = {covered, CodecUncoveredReason(), DriversPair()};
        return true;
    }
    bool answered = false;
    const std::uint8_t mode = CodecRead(kRegMode, &answered);
    if (!answered) {  // the port layer has said why
        Say(Formatted(Translate("%s: no answer at 0x%x"), Translate(outcome), base));
        return false;
    }
    if ((mode & kIdentityBits) != kFamilyIdentity) {
        Say(Formatted(Translate("no CS4231-family codec at 0x%x (I12 0x%02x); %s"), base, mode, Translate(outcome)));
        return false;
    }
    const std::uint32_t mode1 = RegisterBit(kFirstMode2Register) - 1;
    *reach = {(mode & kMode2Bit) ? covered : covered & mode1,
              Translate("the codec is in MODE 1, where they cannot be reached"), false};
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
    PointCodecAt(base);
    CodecCoveredRegisters();  // asks for the pair, which the driver's card takes where it sits there
    const std::string card = DriversCard(base);
    if (card.empty()) return false;
    Say(Formatted(Translate("0x%x is held by the kernel's driver (%s), whose card ALSA's own restore keeps at boot: "
                            "left alone, %s"),
                  base, card.c_str(), Translate(outcome)));
    return true;
}

}  // namespace

bool StoreMixerState(const std::string& path, std::optional<std::uint16_t> base, std::uint16_t defaultBase,
                     DriverBase driverBase)
{
    const std::string shownPath = Escaped(path);
    std::string text, error;
    if (ReadWholeFile(path, &text, &error) == FileRead::Failed) {
        Say(Escaped(error) + "; " + Translate(kNothingStored));
        return false;
    }
    IniFile file = ParseIni(text);
    if (!base) {
        std::uint16_t named = defaultBase;
        bool found = false;
        if (!FileBase(file, shownPath, kNothingStored, &named, &found)) return false;
        base = named;
    }
    if (LeftToTheDriver(*base, driverBase, kNothingStored)) return true;
    Reach reach;
    if (!FindCodec(*base, kNothingStored, &reach)) return false;

    SetIniValue(file, kProfileApp, kBasePortKey, Hex(*base));  // first in a new file, as in the profile
    std::string unanswered, unreached;
    std::vector<std::string> noted;
    bool storedAny = false;
    ForEachRegister([&](std::uint8_t reg, const std::string& key) {
        if (!Reaches(reach, reg) && reach.throughDriver)
            return noted.push_back(Formatted(Translate("%s not stored, its key in %s left as it was: %s"),
                                             Named(reg, key).c_str(), shownPath.c_str(), reach.why.c_str()));
        if (!Reaches(reach, reg)) return Append(unreached, reg);
        bool answered = false;
        const std::uint8_t byte = CodecRead(reg, &answered);
        if (!answered) return Append(unanswered, reg);
        SetIniValue(file, kProfileApp, key, Hex(byte));
        storedAny = true;
    });
    if (!storedAny) {
        Say(Formatted(Translate("nothing stored: no register answered at 0x%x; %s is left as it was"), *base,
                      shownPath.c_str()));
        return false;
    }
    const std::string newText = IniText(file);
    if (newText != text && !ReplaceOwnedFile(path, newText, "", &error)) {
        Say(Formatted(Translate("nothing stored: %s"), Escaped(error).c_str()));
        return false;
    }
    for (const std::string& line : noted) Say(line);
    if (!unanswered.empty())
        Say(Formatted(Translate("not stored (no answer):%s; their keys in %s are left as they were"),
                      unanswered.c_str(), shownPath.c_str()));
    if (!unreached.empty())
        Say(Formatted(Translate("not stored:%s: %s; their keys in %s are left as they were"), unreached.c_str(),
                      reach.why.c_str(), shownPath.c_str()));
    return unanswered.empty() && unreached.empty();
}

bool RestoreMixerState(const std::string& path, std::optional<std::uint16_t> base, DriverBase driverBase)
{
    const std::string shownPath = Escaped(path);
    std::string text, error;
    if (!NoLinkToAnotherUser(path, std::string("; ") + Translate(kNothingRestored), &error)) {
        Say(Escaped(error));
        return false;
    }
    switch (ReadWholeFile(path, &text, &error)) {
    case FileRead::Missing:
        Say(Formatted(Translate("%s: no such file; nothing restored"), shownPath.c_str()));
        return false;
    case FileRead::Failed: Say(Escaped(error) + "; " + Translate(kNothingRestored)); return false;
    case FileRead::Read: break;
    }
    const IniFile file = ParseIni(text);
    if (!base) {
        std::uint16_t named = 0;
        bool found = false;
        if (!FileBase(file, shownPath, kNothingRestored, &named, &found)) return false;
        if (!found) {
            Say(Formatted(Translate("%s names no BasePort; nothing restored"), shownPath.c_str()));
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
            Say(Formatted(Translate("%s: %s=%s is not a byte (hex, 0 to ff); I%u not written"), shownPath.c_str(),
                          key.c_str(), Escaped(*value).c_str(), reg));
            allTaken = false;
            return;
        }
        writes[count++] = {reg, static_cast<std::uint8_t>(byte), key};
    });
    if (count == 0) {
        Say(Formatted(Translate("%s holds no register byte to write; nothing restored"), shownPath.c_str()));
        return false;
    }
    if (LeftToTheDriver(*base, driverBase, kNothingRestored)) return true;
    if (!unnamed.empty()) Say(Formatted(Translate("%s has no %s: not written"), shownPath.c_str(), unnamed.c_str()));

    Reach reach;
    if (!FindCodec(*base, kNothingRestored, &reach)) return false;
    std::string unanswered, unreached;
    for (int i = 0; i < count; ++i) {
        if (!Reaches(reach, writes[i].reg) && reach.throughDriver)
            Say(Formatted(Translate("%s not written: %s"), Named(writes[i].reg, writes[i].key).c_str(),
                          reach.why.c_str()));
        else if (!Reaches(reach, writes[i].reg))
            Append(unreached, writes[i].reg);
        else if (!CodecWrite(writes[i].reg, writes[i].byte))
            Append(unanswered, writes[i].reg);
    }
    if (!unanswered.empty()) Say(Formatted(Translate("not restored (no answer):%s"), unanswered.c_str()));
    if (!unreached.empty()) Say(Formatted(Translate("not restored:%s: %s"), unreached.c_str(), reach.why.c_str()));
    return allTaken && unanswered.empty() && unreached.empty();
}
