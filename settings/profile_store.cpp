#include "settings/profile_store.h"

#include <cstdint>

#include "handles/handles.h"
#include "codec/registers.h"
#include "lock/lock_thread.h"
#include "platform/window/pm.h"
#include "platform/profile/prf.h"
#include "resources/ids.h"
#include "codec/mixer_settings.h"
#include "settings/text_conversions.h"

namespace {

// The kind says what a key holds, its text form and who writes it.
enum class KeyKind : std::uint8_t {
    BasePort,     // hex; settings
    LockRate,     // decimal; settings
    InputName,    // text of a group box; settings
    RestoreFlag,  // decimal; settings
    LockFlag,     // decimal; mixer state
    BothFlag,     // decimal; mixer state
    Register,     // hex; mixer state
};

struct ProfileKey {
    const char* key;
    KeyKind kind;
    ULONG groupBox = 0;                      // InputName
    ChannelGroup group = ChannelGroup::Dac;  // LockFlag, BothFlag
    std::uint8_t reg = 0;                    // Register
};

// In load order, which is also the order of both saves. "RestoreState" comes
// before the register keys: its value decides what they stand for.
// clang-format off
constexpr ProfileKey ProfileKeys[] = {
    {.key = kBasePortKey,   .kind = KeyKind::BasePort},
    {.key = "LockRate",     .kind = KeyKind::LockRate},
    {.key = "LineName",     .kind = KeyKind::InputName, .groupBox = ID_LINE_LABEL},
    {.key = "AUX1Name",     .kind = KeyKind::InputName, .groupBox = ID_AUX1_LABEL},
    {.key = "AUX2Name",     .kind = KeyKind::InputName, .groupBox = ID_AUX2_LABEL},
    {.key = "MonoName",     .kind = KeyKind::InputName, .groupBox = ID_MONO_LABEL},
    {.key = "RestoreState", .kind = KeyKind::RestoreFlag},
    {.key = "DACLock",      .kind = KeyKind::LockFlag, .group = ChannelGroup::Dac},
    {.key = "ADCLock",      .kind = KeyKind::LockFlag, .group = ChannelGroup::Adc},
    {.key = "AUX1Lock",     .kind = KeyKind::LockFlag, .group = ChannelGroup::Aux1},
    {.key = "AUX2Lock",     .kind = KeyKind::LockFlag, .group = ChannelGroup::Aux2},
    {.key = "LineLock",     .kind = KeyKind::LockFlag, .group = ChannelGroup::Line},
    {.key = "MonoLock",     .kind = KeyKind::LockFlag, .group = ChannelGroup::Mono},
    {.key = "LoopbackLock", .kind = KeyKind::LockFlag, .group = ChannelGroup::Loopback},
    {.key = "DACBoth",      .kind = KeyKind::BothFlag, .group = ChannelGroup::Dac},
    {.key = "ADCBoth",      .kind = KeyKind::BothFlag, .group = ChannelGroup::Adc},
    {.key = "AUX1Both",     .kind = KeyKind::BothFlag, .group = ChannelGroup::Aux1},
    {.key = "AUX2Both",     .kind = KeyKind::BothFlag, .group = ChannelGroup::Aux2},
    {.key = "LineBoth",     .kind = KeyKind::BothFlag, .group = ChannelGroup::Line},
    {.key = "DACLeft",      .kind = KeyKind::Register, .reg = kRegDacLeft},
    {.key = "DACRight",     .kind = KeyKind::Register, .reg = kRegDacRight},
    {.key = "ADCLeft",      .kind = KeyKind::Register, .reg = kRegAdcLeft},
    {.key = "ADCRight",     .kind = KeyKind::Register, .reg = kRegAdcRight},
    {.key = "AUX1Left",     .kind = KeyKind::Register, .reg = kRegAux1Left},
    {.key = "AUX1Right",    .kind = KeyKind::Register, .reg = kRegAux1Right},
    {.key = "AUX2Left",     .kind = KeyKind::Register, .reg = kRegAux2Left},
    {.key = "AUX2Right",    .kind = KeyKind::Register, .reg = kRegAux2Right},
    {.key = "LineLeft",     .kind = KeyKind::Register, .reg = kRegLineLeft},
    {.key = "LineRight",    .kind = KeyKind::Register, .reg = kRegLineRight},
    {.key = "Mono",         .kind = KeyKind::Register, .reg = kRegMono},
    {.key = "Loopback",     .kind = KeyKind::Register, .reg = kRegLoopback},
};
// clang-format on

// The mixer-state keys follow the register table: one Register key per
// managed register, named group and side ("DACLeft", "Mono"); one Lock key per
// group and one Both key per stereo group, named after the group.
constexpr bool SameText(const char* a, const char* b)
{
    for (; *a || *b; ++a, ++b)
        if (*a != *b) return false;
    return true;
}

constexpr bool KeyNamed(const ProfileKey& entry, const char* group, const char* suffix)
{
    const char* key = entry.key;
    for (; *group; ++group, ++key)
        if (*key != *group) return false;
    return SameText(key, suffix);
}

template <typename Matches>
constexpr int CountKeys(Matches matches)
{
    int count = 0;
    for (const ProfileKey& entry : ProfileKeys) count += matches(entry) ? 1 : 0;
    return count;
}

constexpr bool KeysFollowRegisterTable()
{
    for (const ManagedRegister& row : ManagedRegisters) {
        const auto named = [&](const ProfileKey& e) {
            return e.kind == KeyKind::Register && e.reg == row.reg &&
                   KeyNamed(e, GroupOf(row.group).name, NameOf(row.side).key);
        };
        if (CountKeys(named) != 1) return false;
    }
    for (const GroupInfo& group : Groups) {
        const auto lock = [&](const ProfileKey& e) {
            return e.kind == KeyKind::LockFlag && e.group == group.group && KeyNamed(e, group.name, "Lock");
        };
        const auto both = [&](const ProfileKey& e) {
            return e.kind == KeyKind::BothFlag && e.group == group.group && KeyNamed(e, group.name, "Both");
        };
        if (CountKeys(lock) != 1 || CountKeys(both) != (group.registerCount == 2 ? 1 : 0)) return false;
    }
    const auto mixerState = [](const ProfileKey& e) {
        return e.kind == KeyKind::Register || e.kind == KeyKind::LockFlag || e.kind == KeyKind::BothFlag;
    };
    return CountKeys(mixerState) == kManagedRegisterCount + kGroupCount + kStereoGroupCount;
}
static_assert(KeysFollowRegisterTable(), "the profile's mixer-state keys and the register table disagree");

bool IsMixerState(KeyKind kind)
{
    return kind == KeyKind::LockFlag || kind == KeyKind::BothFlag || kind == KeyKind::Register;
}

HWND GroupBox(const ProfileKey& entry) { return WinWindowFromID(MainWindow, entry.groupBox); }

// A value out of range leaves the target as it was.
void TakeValue(const ProfileKey& entry, const char* value)
{
    switch (entry.kind) {
    case KeyKind::BasePort:
        if (const auto port = static_cast<std::uint16_t>(ParseHex(value) & 0xFFFF); port != 0) Settings.basePort = port;
        break;
    case KeyKind::LockRate:
        if (const std::int32_t rate = ParseDecimal(value); rate >= 1 && rate <= kMaxLockRate) Settings.lockRate = rate;
        break;
    case KeyKind::InputName: WinSetWindowText(GroupBox(entry), value); break;
    case KeyKind::RestoreFlag: Settings.restoreState = ParseDecimal(value); break;
    case KeyKind::LockFlag: LockFlag(entry.group) = ParseDecimal(value); break;
    case KeyKind::BothFlag: BothFlag(entry.group) = ParseDecimal(value); break;
    case KeyKind::Register: break;  // read by LoadRegister
    }
}

// With the restore flag the profile's byte is the register's, to be written
// to the chip. Without it the chip is read, and the profile's byte only
// stands in where that read finds no answer, so that a start without access
// neither writes it nor saves anything else in its place. A register without
// a key has no byte either way: the chip is read for it.
void LoadRegister(const ProfileKey& entry)
{
    char value[TextBytes(kTextChars)];
    if (PrfQueryProfileString(HINI_USERPROFILE, kProfileApp, entry.key, nullptr, value, kTextChars) == 0) return;
    const auto byte = static_cast<std::uint8_t>(ParseHex(value) & 0xFF);
    if (Settings.restoreState != 0)
        RegisterShadow[entry.reg] = byte;
    else
        RegisterShadow.StandIn(entry.reg, byte);
}

// Returns false when there is nothing to write: an empty name, a register
// with no byte.
bool FormatValue(const ProfileKey& entry, char* text)
{
    switch (entry.kind) {
    case KeyKind::BasePort: FormatHex(Settings.basePort, text); return true;
    case KeyKind::LockRate: FormatDecimal(Settings.lockRate, text); return true;
    case KeyKind::InputName: return WinQueryWindowText(GroupBox(entry), kTextChars, text) != 0;
    case KeyKind::RestoreFlag: FormatDecimal(Settings.restoreState, text); return true;
    case KeyKind::LockFlag: FormatDecimal(LockFlag(entry.group), text); return true;
    case KeyKind::BothFlag: FormatDecimal(BothFlag(entry.group), text); return true;
    case KeyKind::Register:  // a register the chip never gave keeps the profile's key as it is
        if (!RegisterShadow.Held(entry.reg)) return false;
        FormatHex(RegisterShadow[entry.reg], text);
        return true;
    }
    return false;
}

void SaveKeys(bool mixerState)
{
    char text[TextBytes(kTextChars)];
    for (const ProfileKey& entry : ProfileKeys)
        if (IsMixerState(entry.kind) == mixerState && FormatValue(entry, text))
            PrfWriteProfileString(HINI_USERPROFILE, kProfileApp, entry.key, text);
}

}  // namespace

void LoadProfile()
{
    char value[TextBytes(kTextChars)];
    for (const ProfileKey& entry : ProfileKeys) {
        if (entry.kind == KeyKind::Register)
            LoadRegister(entry);
        else if (PrfQueryProfileString(HINI_USERPROFILE, kProfileApp, entry.key, nullptr, value, kTextChars) != 0)
            TakeValue(entry, value);
    }
    StartLockThread();
}

void SaveStateToProfile() { SaveKeys(true); }

void SaveSettingsToProfile() { SaveKeys(false); }
