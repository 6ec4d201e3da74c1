#include "panel/channel_strips.h"

#include <array>
#include <optional>

#include "app/shell.h"
#include "codec/port_access.h"
#include "codec/registers.h"
#include "resources/ids.h"

bool UpdatingControls = false;

namespace {

// How a control shows its field of the register byte.
enum class Shows : std::uint8_t { Nothing, Slider, Box, SourceList };

struct Field {
    Shows control;
    std::uint8_t shift;  // lowest bit of the field
    std::uint8_t mask;   // the field's bits, shifted down
    bool inverted;       // a box that is checked while its bit is 0
    std::uint8_t steps;  // slider positions per field value
};

constexpr Field Level(std::uint8_t shift, std::uint8_t mask, std::uint8_t steps = 1)
{
    return {Shows::Slider, shift, mask, false, steps};
}
constexpr Field Box(std::uint8_t bit) { return {Shows::Box, bit, 1, false, 1}; }
// The unlabelled box above a slider: checked while the mute bit is clear.
constexpr Field OnBox(std::uint8_t bit) { return {Shows::Box, bit, 1, true, 1}; }
constexpr Field Source(std::uint8_t shift, std::uint8_t mask) { return {Shows::SourceList, shift, mask, false, 1}; }

constexpr int kMaxFields = 4;

enum class Kind : std::uint8_t { Dac, Input, Adc, Loopback, Mono };

// The fields of each kind of register, in the order a refresh sets them. A
// byte built from the controls has every other bit clear.
constexpr Field KindFields[][kMaxFields] = {
    /* Dac      */ {Level(0, 0x3F, 2), OnBox(7)},  // 128 slider steps for 64 levels
    /* Input    */ {Level(0, 0x1F), OnBox(7)},
    /* Adc      */ {Source(6, 0x03), Level(0, 0x0F), Box(5)},
    /* Loopback */ {Level(2, 0x3F), Box(0)},
    /* Mono     */ {Level(0, 0x0F), Box(5), Box(6), OnBox(7)},
};

struct Strip {
    std::uint8_t reg;
    Kind kind;
    USHORT scale;  // increments of the strip's slider
    ChannelGroup group;
    std::optional<ChannelStrip> partner;  // the other side, copied while Both is set
    ULONG controls[kMaxFields];           // one per field of the kind, in the same order
};

// Indexed by ChannelStrip.
constexpr Strip Strips[kStripCount] = {
    // register    kind            scale  group                   partner                  controls, in refresh order
    {kRegDacLeft,   Kind::Dac,      128,   ChannelGroup::Dac,      ChannelStrip::DacRight,  {ID_DAC_LEFT, ID_DAC_LEFT_ON}},
    {kRegDacRight,  Kind::Dac,      128,   ChannelGroup::Dac,      ChannelStrip::DacLeft,   {ID_DAC_RIGHT, ID_DAC_RIGHT_ON}},
    {kRegAdcLeft,   Kind::Adc,      16,    ChannelGroup::Adc,      ChannelStrip::AdcRight,  {ID_ADC_LEFT_SOURCE, ID_ADC_LEFT, ID_ADC_LEFT_BOOST}},
    {kRegAdcRight,  Kind::Adc,      16,    ChannelGroup::Adc,      ChannelStrip::AdcLeft,   {ID_ADC_RIGHT_SOURCE, ID_ADC_RIGHT, ID_ADC_RIGHT_BOOST}},
    {kRegAux1Left,  Kind::Input,    32,    ChannelGroup::Aux1,     ChannelStrip::Aux1Right, {ID_AUX1_LEFT, ID_AUX1_LEFT_ON}},
    {kRegAux1Right, Kind::Input,    32,    ChannelGroup::Aux1,     ChannelStrip::Aux1Left,  {ID_AUX1_RIGHT, ID_AUX1_RIGHT_ON}},
    {kRegAux2Left,  Kind::Input,    32,    ChannelGroup::Aux2,     ChannelStrip::Aux2Right, {ID_AUX2_LEFT, ID_AUX2_LEFT_ON}},
    {kRegAux2Right, Kind::Input,    32,    ChannelGroup::Aux2,     ChannelStrip::Aux2Left,  {ID_AUX2_RIGHT, ID_AUX2_RIGHT_ON}},
    {kRegLineLeft,  Kind::Input,    32,    ChannelGroup::Line,     ChannelStrip::LineRight, {ID_LINE_LEFT, ID_LINE_LEFT_ON}},
    {kRegLineRight, Kind::Input,    32,    ChannelGroup::Line,     ChannelStrip::LineLeft,  {ID_LINE_RIGHT, ID_LINE_RIGHT_ON}},
    {kRegLoopback,  Kind::Loopback, 64,    ChannelGroup::Loopback, std::nullopt,            {ID_LOOP, ID_LOOP_ON}},
    {kRegMono,      Kind::Mono,     16,    ChannelGroup::Mono,     std::nullopt,            {ID_MONO, ID_MONO_BYPASS, ID_MONO_OUT_MUTE, ID_MONO_ON}},
};

struct GroupBoxes {
    ChannelGroup group;
    ULONG lockBox;
    ULONG bothBox;  // 0 for a group of one register
};

// Indexed by ChannelGroup, which is also the order RefreshAllChannels sets the boxes in.
constexpr GroupBoxes GroupBoxTable[kGroupCount] = {
    {ChannelGroup::Dac, ID_DAC_LOCK, ID_DAC_BOTH},
    {ChannelGroup::Adc, ID_ADC_LOCK, ID_ADC_BOTH},
    {ChannelGroup::Aux1, ID_AUX1_LOCK, ID_AUX1_BOTH},
    {ChannelGroup::Aux2, ID_AUX2_LOCK, ID_AUX2_BOTH},
    {ChannelGroup::Line, ID_LINE_LOCK, ID_LINE_BOTH},
    {ChannelGroup::Mono, ID_MONO_LOCK, 0},
    {ChannelGroup::Loopback, ID_LOOP_LOCK, 0},
};

constexpr bool TablesAgree()
{
    for (int s = 0; s < kStripCount; ++s) {
        const Strip& strip = Strips[s];
        for (int i = 0; i < kMaxFields; ++i) {
            const Field& field = KindFields[static_cast<int>(strip.kind)][i];
            if ((field.control == Shows::Nothing) != (strip.controls[i] == 0)) return false;
            if (field.control == Shows::Slider && (field.mask + 1) * field.steps != strip.scale) return false;
        }
        if (strip.partner && Strips[static_cast<int>(*strip.partner)].partner != ChannelStrip(s)) return false;
        // The register table's row for the strip: same group, and the partner is the group's other register.
        int rows = 0;
        for (const ManagedRegister& row : ManagedRegisters) {
            if (row.reg != strip.reg) continue;
            ++rows;
            if (row.group != strip.group) return false;
        }
        if (rows != 1) return false;
        const GroupInfo& group = GroupOf(strip.group);
        if (strip.partner.has_value() != (group.registerCount == 2)) return false;
        if (strip.partner && Strips[static_cast<int>(*strip.partner)].reg !=
                                 (group.registers[0] == strip.reg ? group.registers[1] : group.registers[0]))
            return false;
    }
    if (kStripCount != kManagedRegisterCount) return false;
    for (int g = 0; g < kGroupCount; ++g)
        if (GroupBoxTable[g].group != ChannelGroup(g)) return false;
    return true;
}
static_assert(TablesAgree(), "strips, kinds, groups and the register table disagree: a control without a field, a slider not spanning its field, a one-sided partner, a strip not matching its register row or a group out of order");

// What a notification from each main-window control id does.
enum class Handling : std::uint8_t { Ignore, StripControl, LockBox, BothBox };
struct Action {
    Handling handling;
    std::uint8_t index;  // into Strips for a strip control, else the ChannelGroup
};

constexpr ULONG kFirstControlId = ID_DAC_LEFT;
constexpr ULONG kLastControlId = ID_LOOP_LOCK;
constexpr ULONG kDispatchSize = kLastControlId - kFirstControlId + 1;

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

constexpr MPARAM kArmInIncrements = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);

void ShowField(ULONG id, const Field& field, std::uint8_t byte)
{
    const auto value = static_cast<USHORT>((byte >> field.shift) & field.mask);
    switch (field.control) {
    case Shows::Slider:
        WinSendDlgItemMsg(MainWindow, id, SLM_SETSLIDERINFO, kArmInIncrements,
                          MPFROMSHORT(static_cast<USHORT>(value * field.steps)));
        break;
    case Shows::Box:
        WinSendDlgItemMsg(MainWindow, id, BM_SETCHECK, MPFROMSHORT(value != field.inverted), 0);
        break;
    case Shows::SourceList:
        WinSendDlgItemMsg(MainWindow, id, LM_SELECTITEM, MPFROMSHORT(value), MPFROMLONG(TRUE));
        break;
    case Shows::Nothing:
        break;
    }
}

SHORT QuerySelection(HWND window, ULONG list)
{
    return SHORT1FROMMR(WinSendDlgItemMsg(window, list, LM_QUERYSELECTION, MPFROMSHORT(USHORT(LIT_FIRST)), 0));
}

// The field's value as its control shows it; none for a source list without a selection.
std::optional<unsigned> ReadField(HWND window, ULONG id, const Field& field)
{
    switch (field.control) {
    case Shows::Slider:
        return SHORT1FROMMR(WinSendDlgItemMsg(window, id, SLM_QUERYSLIDERINFO, kArmInIncrements, 0)) / field.steps;
    case Shows::Box:
        return (WinSendDlgItemMsg(window, id, BM_QUERYCHECK, 0, 0) != 0) != field.inverted;
    case Shows::SourceList: {
        const SHORT item = QuerySelection(window, id);
        if (item == LIT_NONE) return std::nullopt;
        return static_cast<unsigned>(item);
    }
    case Shows::Nothing:
        break;
    }
    return 0u;
}

std::optional<std::uint8_t> BuildByte(HWND window, const Strip& strip)
{
    unsigned byte = 0;
    const Field* fields = KindFields[static_cast<int>(strip.kind)];
    for (int i = 0; i < kMaxFields && strip.controls[i] != 0; ++i) {
        const std::optional<unsigned> value = ReadField(window, strip.controls[i], fields[i]);
        if (!value) return std::nullopt;
        byte |= (*value & fields[i].mask) << fields[i].shift;
    }
    return static_cast<std::uint8_t>(byte);
}

void ApplyStripControls(HWND window, const Strip& strip)
{
    const std::optional<std::uint8_t> byte = BuildByte(window, strip);
    if (!byte) return;  // an ADC side whose source list has no selection
    RegisterShadow[strip.reg] = *byte;
    CodecWrite(strip.reg, *byte);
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
constexpr SourceItem SourceItems[] = {
    {ID_LINE_LABEL, 0},
    {ID_AUX1_LABEL, 0},
    {0, IDS_MIC},
    {0, IDS_MIX},
};
constexpr LONG kItemChars = 32;

}  // namespace

void RefreshChannel(ChannelStrip which)
{
    const Strip& strip = Strips[static_cast<int>(which)];
    UpdatingControls = true;
    const std::uint8_t byte = RegisterShadow[strip.reg];
    const Field* fields = KindFields[static_cast<int>(strip.kind)];
    for (int i = 0; i < kMaxFields && strip.controls[i] != 0; ++i) ShowField(strip.controls[i], fields[i], byte);
    CodecWrite(strip.reg, byte);
    UpdatingControls = false;
}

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
    if (id < kFirstControlId || id > kLastControlId) return;
    const Action action = Dispatch[id - kFirstControlId];
    switch (action.handling) {
    case Handling::StripControl:
        ApplyStripControls(window, Strips[action.index]);
        break;
    case Handling::LockBox:
        LockFlag(ChannelGroup(action.index)) = QueryCheck(window, id);
        break;
    case Handling::BothBox:
        BothFlag(ChannelGroup(action.index)) = QueryCheck(window, id);
        break;
    case Handling::Ignore:
        break;
    }
}

void FillSourceLists()
{
    UpdatingControls = true;
    SHORT selections[std::size(SourceLists)];
    for (std::size_t i = 0; i < std::size(SourceLists); ++i) selections[i] = QuerySelection(MainWindow, SourceLists[i]);
    for (ULONG list : SourceLists) WinSendDlgItemMsg(MainWindow, list, LM_DELETEALL, 0, 0);

    char texts[std::size(SourceItems)][TextBytes(kItemChars)] = {};
    for (std::size_t i = 0; i < std::size(SourceItems); ++i) {
        const SourceItem& item = SourceItems[i];
        if (item.groupBox != 0)
            WinQueryWindowText(WinWindowFromID(MainWindow, item.groupBox), kItemChars, texts[i]);
        else
            WinLoadString(AnchorBlock, NULLHANDLE, item.string, kItemChars, texts[i]);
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
