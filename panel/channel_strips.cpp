/*
 * Binds the main window's mixer controls to the codec's registers, in both directions. Constant
 * tables list the controls of each register and the boxes of each group, and a dispatch table
 * computed from them leads from a control id to its handling. A user's change becomes a new byte
 * that goes to RegisterShadow and then to the codec; a refresh or another program's change goes
 * from RegisterShadow to the controls, with UpdatingControls set so that the notifications this
 * causes are dropped. Level texts and tips depend on Unreached, so DisableUnreachedStrips has to
 * run before them.
 */
#include "panel/channel_strips.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "codec/mixer_settings.h"
#include "codec/port_access.h"
#include "codec/register_fields.h"
#include "codec/registers.h"
#include "handles/handles.h"
#include "lock/lock_thread.h"
#include "platform/text/escape.h"
#include "platform/window/translate.h"
#include "resources/ids.h"
#include "settings/text_conversions.h"

// A plain flag, not a count: a stretch that sets it must not call another that does, since the
// inner one would clear it while the outer is still changing controls.
bool UpdatingControls = false;

namespace {

// Ties one register to the controls that show it. Slots of controls beyond the register's fields
// stay 0, and code that walks the whole array has to skip them.
struct Strip {
    std::uint8_t reg;
    USHORT scale;  // increments of the strip's slider
    ChannelGroup group;
    std::optional<ChannelStrip> partner;  // the other side, copied while Both is set
    ULONG controls[kMaxFields];           // one per field of the register's kind, in the same order
};

// Indexed by ChannelStrip.
// clang-format off
constexpr Strip Strips[kStripCount] = {
    // register    scale  group                   partner                  controls, in refresh order
    {kRegDacLeft,   128,   ChannelGroup::Dac,      ChannelStrip::DacRight,  {ID_DAC_LEFT, ID_DAC_LEFT_ON}},
    {kRegDacRight,  128,   ChannelGroup::Dac,      ChannelStrip::DacLeft,   {ID_DAC_RIGHT, ID_DAC_RIGHT_ON}},
    {kRegAdcLeft,   16,    ChannelGroup::Adc,      ChannelStrip::AdcRight,  {ID_ADC_LEFT_SOURCE, ID_ADC_LEFT, ID_ADC_LEFT_BOOST}},
    {kRegAdcRight,  16,    ChannelGroup::Adc,      ChannelStrip::AdcLeft,   {ID_ADC_RIGHT_SOURCE, ID_ADC_RIGHT, ID_ADC_RIGHT_BOOST}},
    {kRegAux1Left,  32,    ChannelGroup::Aux1,     ChannelStrip::Aux1Right, {ID_AUX1_LEFT, ID_AUX1_LEFT_ON}},
    {kRegAux1Right, 32,    ChannelGroup::Aux1,     ChannelStrip::Aux1Left,  {ID_AUX1_RIGHT, ID_AUX1_RIGHT_ON}},
    {kRegAux2Left,  32,    ChannelGroup::Aux2,     ChannelStrip::Aux2Right, {ID_AUX2_LEFT, ID_AUX2_LEFT_ON}},
    {kRegAux2Right, 32,    ChannelGroup::Aux2,     ChannelStrip::Aux2Left,  {ID_AUX2_RIGHT, ID_AUX2_RIGHT_ON}},
    {kRegLineLeft,  32,    ChannelGroup::Line,     ChannelStrip::LineRight, {ID_LINE_LEFT, ID_LINE_LEFT_ON}},
    {kRegLineRight, 32,    ChannelGroup::Line,     ChannelStrip::LineLeft,  {ID_LINE_RIGHT, ID_LINE_RIGHT_ON}},
    {kRegLoopback,  64,    ChannelGroup::Loopback, std::nullopt,            {ID_LOOP, ID_LOOP_ON}},
    {kRegMono,      16,    ChannelGroup::Mono,     std::nullopt,            {ID_MONO, ID_MONO_BYPASS, ID_MONO_OUT_MUTE, ID_MONO_ON}},
};
// clang-format on

constexpr const KindLayout& LayoutOfStrip(const Strip& strip) { return LayoutOf(KindOfRegister(strip.reg)); }

// Slider positions per value of the level field (the DAC has two).
constexpr USHORT SliderSteps(const Strip& strip, const RegisterField& level)
{
    // The division must leave no remainder: the DAC's 128 increments over its 64 level values give
    // 2, so value 10 sits at position 20.
    return static_cast<USHORT>(strip.scale / (level.mask + 1));
}

constexpr const ManagedRegister& RowOf(std::uint8_t reg)
{
    for (const ManagedRegister& row : ManagedRegisters)
        if (row.reg == reg) return row;
    return ManagedRegisters[0];  // every strip has its row (checked below)
}

// The controls that belong to a group as a whole rather than to one of its registers.
struct GroupBoxes {
    ChannelGroup group;
    ULONG groupBox;  // its title is the group's name as the user sees it
    ULONG lockBox;
    ULONG bothBox;  // 0 for a group of one register
};

// Indexed by ChannelGroup, which is also the order RefreshAllChannels sets the boxes in.
constexpr GroupBoxes GroupBoxTable[kGroupCount] = {
    {ChannelGroup::Dac, ID_DAC_LABEL, ID_DAC_LOCK, ID_DAC_BOTH},
    {ChannelGroup::Adc, ID_ADC_LABEL, ID_ADC_LOCK, ID_ADC_BOTH},
    {ChannelGroup::Aux1, ID_AUX1_LABEL, ID_AUX1_LOCK, ID_AUX1_BOTH},
    {ChannelGroup::Aux2, ID_AUX2_LABEL, ID_AUX2_LOCK, ID_AUX2_BOTH},
    {ChannelGroup::Line, ID_LINE_LABEL, ID_LINE_LOCK, ID_LINE_BOTH},
    {ChannelGroup::Mono, ID_MONO_LABEL, ID_MONO_LOCK, 0},
    {ChannelGroup::Loopback, ID_LOOP_LABEL, ID_LOOP_LOCK, 0},
};

// Runs at compile time through the static_assert below, so tables edited out of step stop the
// build; the functions further down index them with no checks of their own.
constexpr bool TablesAgree()
{
    for (int s = 0; s < kStripCount; ++s) {
        const Strip& strip = Strips[s];
        const KindLayout& layout = LayoutOfStrip(strip);
        // Exactly the first fieldCount slots hold an id, so a loop up to fieldCount never sends to
        // id 0 and no field lacks its control.
        for (int i = 0; i < kMaxFields; ++i)
            if ((i < layout.fieldCount) != (strip.controls[i] != 0)) return false;
        const RegisterField& level = LevelField(layout);
        // A scale of 48 over 32 values would give 1 step, and 1 * 32 is not 48, so it fails. A
        // step of 0 is refused because ReadField divides by it.
        if (SliderSteps(strip, level) * (level.mask + 1) != strip.scale || SliderSteps(strip, level) == 0) return false;
        if (strip.partner && Strips[static_cast<int>(*strip.partner)].partner != ChannelStrip(s)) return false;
        // The register table's row for the strip: same group, and the partner is the group's other register.
        int rows = 0;
        for (const ManagedRegister& row : ManagedRegisters) {
            if (row.reg != strip.reg) continue;
            ++rows;
            if (row.group != strip.group) return false;
        }
        // With no row RowOf would fall back to the first one, and with two the strip's side would
        // depend on their order.
        if (rows != 1) return false;
        const GroupInfo& group = GroupOf(strip.group);
        if (strip.partner.has_value() != (group.registerCount == 2)) return false;
        if (strip.partner && Strips[static_cast<int>(*strip.partner)].reg !=
                                 (group.registers[0] == strip.reg ? group.registers[1] : group.registers[0]))
            return false;
    }
    if (kStripCount != kManagedRegisterCount) return false;
    // NameControls and the refresh find a group's boxes by position, which holds only while row g
    // describes group g.
    for (int g = 0; g < kGroupCount; ++g)
        if (GroupBoxTable[g].group != ChannelGroup(g)) return false;
    return true;
}
static_assert(TablesAgree(),
              "strips, field layouts, groups and the register table disagree: a control without a field, a slider not "
              "spanning its field, a one-sided partner, a strip not matching its register row or a group out of order");

// What a notification from each main-window control id does.
enum class Handling : std::uint8_t { Ignore, StripControl, LockBox, BothBox };
// A value-initialised Action is Ignore, so a table that starts out as {} ignores every id until an
// entry is set.
struct Action {
    Handling handling;
    std::uint8_t index;  // into Strips for a strip control, else the ChannelGroup
};

// These two bounds must enclose every strip control, lock box and Both box. An id outside them
// would index past the table, which constant evaluation of BuildDispatch rejects.
constexpr ULONG kFirstControlId = ID_DAC_LEFT;
constexpr ULONG kLastControlId = ID_LOOP_LOCK;
constexpr ULONG kDispatchSize = kLastControlId - kFirstControlId + 1;

// Each id may stand in one place only: a second entry for it would replace the first without an
// error. The group boxes' own ids are left out, as nothing is done for them.
constexpr std::array<Action, kDispatchSize> BuildDispatch()
{
    std::array<Action, kDispatchSize> table{};
    for (std::uint8_t s = 0; s < kStripCount; ++s)
        for (ULONG id : Strips[s].controls)
            if (id != 0) table[id - kFirstControlId] = {Handling::StripControl, s};
    for (const GroupBoxes& boxes : GroupBoxTable) {
        const auto group = static_cast<std::uint8_t>(boxes.group);
        table[boxes.lockBox - kFirstControlId] = {Handling::LockBox, group};
        if (boxes.bothBox != 0) table[boxes.bothBox - kFirstControlId] = {Handling::BothBox, group};
    }
    return table;
}

// Indexed by control id - 1001; ids that are in no table stay Ignore.
constexpr std::array<Action, kDispatchSize> Dispatch = BuildDispatch();

// Setting and querying must use the same unit, increments and not pixels, or a position read back
// would not be the one set.
constexpr MPARAM kArmInIncrements = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);

// Turns one field of the byte into its control's state; ReadField is the inverse, and a change to
// one needs the same change in the other.
void ShowField(ULONG id, const RegisterField& field, USHORT sliderSteps, std::uint8_t byte)
{
    const auto value = static_cast<USHORT>(FieldValue(field, byte));
    switch (field.role) {
    case FieldRole::Level:
        WinSendDlgItemMsg(MainWindow, id, SLM_SETSLIDERINFO, kArmInIncrements,
                          MPFROMSHORT(static_cast<USHORT>(value * sliderSteps)));
        break;
    case FieldRole::Mute:
    case FieldRole::Switch:
        // An inverted box shows the opposite of its bit: with BoxInverted true, value 0 ticks the
        // box and value 1 clears it.
        WinSendDlgItemMsg(MainWindow, id, BM_SETCHECK, MPFROMSHORT(value != BoxInverted(field)), 0);
        break;
    case FieldRole::Source:
        WinSendDlgItemMsg(MainWindow, id, LM_SELECTITEM, MPFROMSHORT(value), MPFROMLONG(TRUE));
        break;
    }
}

// Gives the zero-based index of the selected item, or LIT_NONE when nothing is selected.
SHORT QuerySelection(HWND window, ULONG list)
{
    return SHORT1FROMMR(WinSendDlgItemMsg(window, list, LM_QUERYSELECTION, MPFROMSHORT(USHORT(LIT_FIRST)), 0));
}

// The field's value as its control shows it; none for a source list without a selection.
std::optional<unsigned> ReadField(HWND window, ULONG id, const RegisterField& field, USHORT sliderSteps)
{
    switch (field.role) {
    case FieldRole::Level:
        // Division drops what lies between two values: with the DAC's 2 increments per value,
        // positions 4 and 5 both read as value 2.
        return SHORT1FROMMR(WinSendDlgItemMsg(window, id, SLM_QUERYSLIDERINFO, kArmInIncrements, 0)) / sliderSteps;
    case FieldRole::Mute:
    case FieldRole::Switch: return (WinSendDlgItemMsg(window, id, BM_QUERYCHECK, 0, 0) != 0) != BoxInverted(field);
    case FieldRole::Source: {
        const SHORT item = QuerySelection(window, id);
        if (item == LIT_NONE) return std::nullopt;
        return static_cast<unsigned>(item);
    }
    }
    // Only a role outside the cases above gets here.
    return 0u;
}

std::optional<std::uint8_t> BuildByte(HWND window, const Strip& strip)
{
    // The byte starts from 0 and not from RegisterShadow, so the controls alone decide it and bits
    // that no field covers stay 0.
    std::uint8_t byte = 0;
    const KindLayout& layout = LayoutOfStrip(strip);
    const USHORT steps = SliderSteps(strip, LevelField(layout));
    for (int i = 0; i < layout.fieldCount; ++i) {
        const std::optional<unsigned> value = ReadField(window, strip.controls[i], layout.fields[i], steps);
        if (!value) return std::nullopt;
        byte = WithFieldValue(layout.fields[i], byte, *value);
    }
    return byte;
}

// A bit per register the codec's pair does not reach, as the strips last
// showed it: their controls say why instead of a level.
std::uint32_t Unreached = 0;
bool Reached(const Strip& strip) { return (Unreached & RegisterBit(strip.reg)) == 0; }

constexpr const char* kMinusSign = "\u2212";
constexpr const char* kMutedSuffix = NC_("level text", ", muted");
constexpr int kLevelTextBytes = kDbTextBytes + 40;  // and ", muted" in any language

// The level field's offset within fields is also its slot in controls. For an ADC side the source
// comes first, so the offset is 1 and the slot holds ID_ADC_LEFT or ID_ADC_RIGHT.
ULONG SliderOf(const Strip& strip)
{
    const KindLayout& layout = LayoutOfStrip(strip);
    return strip.controls[&LevelField(layout) - layout.fields];
}

// The slider's tooltip and accessible value: its level as the chip sets it,
// and whether the channel is muted. While no port is set the tooltip keeps the
// hint that says how to set one.
void ShowLevelText(const Strip& strip, std::uint8_t byte)
{
    const KindLayout& layout = LayoutOfStrip(strip);
    const RegisterField& level = LevelField(layout);
    char text[kLevelTextBytes];
    const int length =
        FormatDb(TenthsDb(level, FieldValue(level, byte)), kMinusSign, text, sizeof text, LocaleDecimalPoint());
    // The suffix is written over the terminator that follows the level; the size passed is what
    // remains of the buffer, so a long translation is cut off instead of overrunning it.
    if (!ChannelOn(layout, byte)) {
        const char* muted = Translate(kMutedSuffix);
        std::snprintf(text + length, sizeof text - std::size_t(length), "%s", muted);
    }
    const ULONG slider = SliderOf(strip);
    WinSendDlgItemMsg(MainWindow, slider, WM_SETACCESSIBLEVALUE, reinterpret_cast<MPARAM>(text), 0);
    // A strip that is not reached keeps the tooltip with the reason, which Disable gave it; the
    // accessible value above is updated in either case.
    if (Settings.basePort != 0 && Reached(strip))
        WinSendDlgItemMsg(MainWindow, slider, WM_SETTOOLTIP, reinterpret_cast<MPARAM>(text), 0);
}

// Rereads all controls of the strip, whichever one changed, and carries the result to the codec
// and, with Both set, to the partner.
void ApplyStripControls(HWND window, const Strip& strip)
{
    const std::optional<std::uint8_t> byte = BuildByte(window, strip);
    if (!byte) return;  // an ADC side whose source list has no selection
    // The shadow comes first because the lock thread rewrites from it: were the codec written
    // first, a rewrite in between would put the old byte back.
    RegisterShadow[strip.reg] = *byte;
    CodecWrite(strip.reg, *byte);
    ShowLevelText(strip, *byte);
    // The whole byte is copied, so an ADC side passes on its source and boost as well as its
    // level. RefreshChannel raises UpdatingControls, so the partner's controls do not start a copy
    // back.
    if (strip.partner && BothFlag(strip.group) != 0) {
        RegisterShadow[Strips[static_cast<int>(*strip.partner)].reg] = *byte;
        RefreshChannel(*strip.partner);
    }
}

LONG QueryCheck(HWND window, ULONG box) { return LONGFROMMR(WinSendDlgItemMsg(window, box, BM_QUERYCHECK, 0, 0)); }

// A flag read from a hand-edited profile may hold any number; the box keeps it.
void ShowFlag(ULONG box, std::int32_t flag)
{
    WinSendDlgItemMsg(MainWindow, box, BM_SETCHECK, MPFROMLONG(static_cast<ULONG>(flag)), 0);
}

constexpr ULONG SourceLists[] = {ID_ADC_LEFT_SOURCE, ID_ADC_RIGHT_SOURCE};

// Where each source list item takes its text from, in item order (the
// register's source field): a group box of the main window or a string.
struct SourceItem {
    ULONG groupBox;
    ULONG string;
};
// The position is the register value: selecting the third item, IDS_MIC, makes ReadField return 2.
// Reordering the rows would change what each choice writes.
constexpr SourceItem SourceItems[] = {
    {ID_LINE_LABEL, 0},
    {ID_AUX1_LABEL, 0},
    {0, IDS_MIC},
    {0, IDS_MIX},
};

}  // namespace

// Changes controls only and leaves the codec alone, which lets FollowChangedRegisters use it for a
// byte that is already in the register.
void ShowChannel(ChannelStrip which)
{
    const Strip& strip = Strips[static_cast<int>(which)];
    // Without this, the first control set could trigger a rebuild of the byte from controls that
    // still show old values, and that mixture would be written.
    UpdatingControls = true;
    const std::uint8_t byte = RegisterShadow[strip.reg];
    const KindLayout& layout = LayoutOfStrip(strip);
    const USHORT steps = SliderSteps(strip, LevelField(layout));
    for (int i = 0; i < layout.fieldCount; ++i) ShowField(strip.controls[i], layout.fields[i], steps, byte);
    ShowLevelText(strip, byte);
    UpdatingControls = false;
}

void RefreshChannel(ChannelStrip which)
{
    ShowChannel(which);
    WriteRegisterFromShadow(Strips[static_cast<int>(which)].reg);
}

// Takes over registers that other programs changed, without writing any, and returns the bits of
// the strips shown anew. Both is not applied: a partner follows only if its own register changed.
std::uint32_t FollowChangedRegisters(std::uint32_t changed)
{
    std::uint32_t shown = 0;
    for (int s = 0; s < kStripCount; ++s) {
        const Strip& strip = Strips[s];
        if (!(changed & RegisterBit(strip.reg)) || !Reached(strip)) continue;
        // With a lockRate of 0 a set lock does not hold the change off, so the strip follows it
        // like an unlocked one.
        if (LockFlag(strip.group) != 0 && Settings.lockRate != 0) continue;  // the lock puts it back
        bool answered = false;
        const std::uint8_t byte = CodecRead(strip.reg, &answered);
        std::uint8_t held = 0;
        // An unanswered read must not reach the shadow. A byte equal to the known one needs no
        // redraw, as when the report stems from this program's own write; a shadow byte not yet
        // known counts as different.
        if (!answered || (RegisterShadow.KnownByte(strip.reg, &held) && held == byte)) continue;
        RegisterShadow[strip.reg] = byte;
        ShowChannel(ChannelStrip(s));
        shown |= RegisterBit(strip.reg);
    }
    return shown;
}

// Writes every strip's register as well as showing it, so RegisterShadow must hold the wanted
// bytes before the call.
void RefreshAllChannels()
{
    for (int s = 0; s < kStripCount; ++s) RefreshChannel(ChannelStrip(s));
    for (const GroupBoxes& boxes : GroupBoxTable) ShowFlag(boxes.lockBox, LockFlag(boxes.group));
    for (const GroupBoxes& boxes : GroupBoxTable)
        if (boxes.bothBox != 0) ShowFlag(boxes.bothBox, BothFlag(boxes.group));
}

void HandleControlNotification(HWND window, MPARAM mp1)
{
    if (UpdatingControls) return;
    const ULONG id = SHORT1FROMMP(mp1);  // the notification code does not matter
    // The check has to precede the lookup: ids are unsigned, so one below the first would wrap to
    // a huge index.
    if (id < kFirstControlId || id > kLastControlId) return;
    const Action action = Dispatch[id - kFirstControlId];
    switch (action.handling) {
    case Handling::StripControl: ApplyStripControls(window, Strips[action.index]); break;
    case Handling::LockBox:
        // The flag is stored before the lock thread is told, so that once awake it finds the new
        // state.
        LockFlag(ChannelGroup(action.index)) = QueryCheck(window, id);
        NoteLockChange();
        break;
    // Ticking Both copies nothing yet; the sides become equal at the next change of a strip
    // control in the group.
    case Handling::BothBox: BothFlag(ChannelGroup(action.index)) = QueryCheck(window, id); break;
    case Handling::Ignore: break;
    }
}

// Rebuilds both lists from texts the window currently shows, so the group box titles must be in
// place before the call.
void FillSourceLists()
{
    UpdatingControls = true;
    // Emptying a list loses its selection, so the indices are saved first and restored once the
    // items are back; without one, BuildByte gives no byte for that ADC side.
    SHORT selections[std::size(SourceLists)];
    for (std::size_t i = 0; i < std::size(SourceLists); ++i) selections[i] = QuerySelection(MainWindow, SourceLists[i]);
    for (ULONG list : SourceLists) WinSendDlgItemMsg(MainWindow, list, LM_DELETEALL, 0, 0);

    // Zeroed, so that a text that could not be loaded is an empty item and the items after it keep
    // their positions.
    char texts[std::size(SourceItems)][TextBytes(kTextChars)] = {};
    for (std::size_t i = 0; i < std::size(SourceItems); ++i) {
        const SourceItem& item = SourceItems[i];
        if (item.groupBox != 0)
            WinQueryWindowText(WinWindowFromID(MainWindow, item.groupBox), kTextChars, texts[i]);
        else
            WinLoadString(AnchorBlock, NULLHANDLE, item.string, kTextChars, texts[i]);
    }
    for (const char* text : texts)
        for (ULONG list : SourceLists)
            WinSendDlgItemMsg(MainWindow, list, LM_INSERTITEM, MPFROMSHORT(USHORT(LIT_END)),
                              reinterpret_cast<MPARAM>(text));

    for (std::size_t i = 0; i < std::size(SourceLists); ++i)
        if (selections[i] != LIT_NONE)
            WinSendDlgItemMsg(MainWindow, SourceLists[i], LM_SELECTITEM, MPFROMSHORT(USHORT(selections[i])),
                              MPFROMLONG(TRUE));
    UpdatingControls = false;
}

namespace {

constexpr const char* kOnBoxTip = N_("ticked: sound on");
constexpr LONG kNameChars = 64;

void SendText(ULONG id, ULONG msg, const char* text)
{
    WinSendDlgItemMsg(MainWindow, id, msg, reinterpret_cast<MPARAM>(text), 0);
}

}  // namespace

// Builds names from the group box titles, so it has to run again whenever those titles change.
// Names too long for the buffer are cut.
void NameControls()
{
    char group[TextBytes(kTextChars)];
    char name[TextBytes(kNameChars)];
    char tail[TextBytes(kNameChars)];
    for (const GroupBoxes& boxes : GroupBoxTable) {
        WinQueryWindowText(WinWindowFromID(MainWindow, boxes.groupBox), kTextChars, group);
        std::snprintf(name, sizeof name, Translate(NC_("accessible name", "%s Lock")), group);
        SendText(boxes.lockBox, WM_SETACCESSIBLENAME, name);
        if (boxes.bothBox == 0) continue;
        std::snprintf(name, sizeof name, Translate(NC_("accessible name", "%s Both")), group);
        SendText(boxes.bothBox, WM_SETACCESSIBLENAME, name);
    }
    for (const Strip& strip : Strips) {
        WinQueryWindowText(WinWindowFromID(MainWindow, GroupBoxTable[static_cast<int>(strip.group)].groupBox),
                           kTextChars, group);
        const char* side = NameOf(RowOf(strip.reg).side).word;
        const KindLayout& layout = LayoutOfStrip(strip);
        for (int i = 0; i < layout.fieldCount; ++i) {
            // The side and the field come from the codec's tables: the catalogue
            // has their pairs whole (po/extra.pot), in each language's order.
            std::snprintf(tail, sizeof tail, "%s%s%s", side, *side ? " " : "", layout.fields[i].name);
            // The tail is looked up whole, so a language can reorder side and field; only the
            // group's title always stays in front.
            std::snprintf(name, sizeof name, "%s %s", group, TranslateIn("accessible name", tail));
            SendText(strip.controls[i], WM_SETACCESSIBLENAME, name);
        }
        // The slider's value in dB, as its level text says it.
        const RegisterField& level = LevelField(layout);
        // The scale is linear: the level at value 0, the change per value, and the slider
        // increments per value. Both levels are in tenths of a dB, and a negative one such as -15
        // travels as 65521, the same 16 bits.
        const int zero = TenthsDb(level, 0);
        WinSendDlgItemMsg(MainWindow, SliderOf(strip), WM_SETACCESSIBLESCALE,
                          MPFROM2SHORT(static_cast<USHORT>(zero), static_cast<USHORT>(TenthsDb(level, 1) - zero)),
                          MPFROMSHORT(SliderSteps(strip, level)));
    }
}

void ShowStripTips()
{
    for (const Strip& strip : Strips) {
        ShowLevelText(strip, RegisterShadow[strip.reg]);
        if (!Reached(strip)) continue;  // its controls say why
        // A register kind without an on field gives null here and gets no such tip. Otherwise the
        // field's offset picks its control, as in SliderOf.
        const RegisterField* on = OnField(LayoutOfStrip(strip));
        if (on) SendText(strip.controls[on - LayoutOfStrip(strip).fields], WM_SETTOOLTIP, kOnBoxTip);
    }
}

namespace {

void Disable(ULONG id, const std::string& tip)
{
    WinEnableWindow(WinWindowFromID(MainWindow, id), FALSE);
    SendText(id, WM_SETTOOLTIP, tip.c_str());
}

std::uint32_t ToldFor = 0;  // the base port whose unreached groups were told, + 1

}  // namespace

// Compares the registers the codec covers with those the strips need, and disables the rest with
// the reason as tooltip. Nothing in here enables a control again.
void DisableUnreachedStrips()
{
    const std::uint32_t covered = CodecCoveredRegisters();
    const std::uint32_t unreached = kManagedRegisterBits & ~covered;
    // Keeps repeated calls from printing the same message: it is told anew only if the set of
    // unreached registers or the base port changed. ToldFor starts at 0, which no small port plus
    // 1 equals, so the first call tells even for port 0.
    const bool tell = unreached != Unreached || ToldFor != Settings.basePort + 1u;
    // Stored before the loops, whose calls to Reached read it, and before the early return, so
    // that a later loss counts as a change.
    Unreached = unreached;
    ToldFor = Settings.basePort + 1u;
    if (unreached == 0) return;
    const std::string reason = CodecUncoveredReason();
    char group[TextBytes(kTextChars)];
    for (const GroupBoxes& boxes : GroupBoxTable) {
        const GroupInfo& info = GroupOf(boxes.group);
        int missing = 0;
        for (int side = 0; side < info.registerCount; ++side) missing += !(covered & RegisterBit(info.registers[side]));
        if (missing == 0) continue;
        WinQueryWindowText(WinWindowFromID(MainWindow, boxes.groupBox), kTextChars, group);
        const std::string tip = std::string(group) + ": " + reason;
        for (const Strip& strip : Strips)
            if (strip.group == boxes.group && !Reached(strip))
                for (ULONG id : strip.controls)
                    if (id != 0) Disable(id, tip);
        // With one of two registers missing, only that side's controls are disabled and the
        // group's boxes stay usable for the other; with missing equal to registerCount the boxes
        // go too.
        if (missing == info.registerCount)
            for (ULONG id : {boxes.groupBox, boxes.lockBox, boxes.bothBox})
                if (id != 0) Disable(id, tip);
        if (tell) std::fprintf(stderr, Translate("tarvik: %s: %s\n"), Escaped(group).c_str(), reason.c_str());
    }
}
