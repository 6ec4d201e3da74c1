#include <QtWidgets/QWidget>

#include <cstring>
#include <string>
#include <vector>

#include "handles/handles.h"
#include "panel/main_layout.h"
#include "platform/window/qt/qt.h"
#include "resources/dialogs.h"
#include "resources/ids.h"
#include "codec/mixer_settings.h"
#include "tests/panel/panel_fixture.h"

namespace {

// A row of a table of cases prints as its name.
template <typename Case>
    requires requires(const Case& row) { row.name; }
void PrintTo(const Case& row, std::ostream* out)
{
    *out << row.name;
}

// ---- The template, item by item ------------------------------------------------
const DLGITEM ExpectedItems[] = {
    // id, class, style, x, y, cx, cy, text, slider scale
    {1049, WC_STATIC, WS_VISIBLE | WS_DISABLED | WS_GROUP | SS_GROUPBOX, 4, 22, 39, 106, "DAC", 0},  // ID_DAC_LABEL
    {1005, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 13, 109, 11, 10, "", 0},  // ID_DAC_LEFT_ON
    {1006, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 29, 109, 10, 10, "", 0},  // ID_DAC_RIGHT_ON
    {1001, WC_SLIDER, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP, 10, 48, 16, 60, "", 128},  // ID_DAC_LEFT
    {1002, WC_SLIDER, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP, 25, 48, 16, 60, "", 128},  // ID_DAC_RIGHT
    {1007, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 36, 32, 10, "Both", 0},  // ID_DAC_BOTH
    {1008, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 26, 32, 10, "Lock", 0},  // ID_DAC_LOCK
    {1050, WC_STATIC, WS_VISIBLE | WS_DISABLED | WS_GROUP | SS_GROUPBOX, 271, 22, 40, 106, "ADC", 0},  // ID_ADC_LABEL
    {1009, WC_SLIDER, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP, 274, 68, 16, 50, "", 16},  // ID_ADC_LEFT
    {1010, WC_SLIDER, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP, 292, 68, 16, 50, "", 16},  // ID_ADC_RIGHT
    {1011, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 279, 46, 10, 10, "", 0},  // ID_ADC_LEFT_BOOST
    {1012, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 295, 46, 10, 10, "", 0},  // ID_ADC_RIGHT_BOOST
    {1014, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 276, 36, 32, 10, "Both", 0},  // ID_ADC_BOTH
    {1013, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 276, 26, 32, 10, "Lock", 0},  // ID_ADC_LOCK
    {1020, WC_STATIC, WS_VISIBLE | WS_DISABLED | WS_GROUP | SS_GROUPBOX, 129, 22, 40, 106, "AUX2", 0},  // ID_AUX2_LABEL
    {1031, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 137, 109, 11, 10, "", 0},  // ID_AUX2_LEFT_ON
    {1032, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 153, 109, 11, 10, "", 0},  // ID_AUX2_RIGHT_ON
    {1033, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 134, 36, 31, 10, "Both", 0},  // ID_AUX2_BOTH
    {1034, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 134, 26, 32, 10, "Lock", 0},  // ID_AUX2_LOCK
    {1029, WC_SLIDER, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP, 133, 48, 16, 60, "", 32},  // ID_AUX2_LEFT
    {1030, WC_SLIDER, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP, 149, 48, 16, 60, "", 32},  // ID_AUX2_RIGHT
    {1019, WC_STATIC, WS_VISIBLE | WS_DISABLED | WS_GROUP | SS_GROUPBOX, 87, 22, 40, 106, "AUX1", 0},  // ID_AUX1_LABEL
    {1025, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 93, 109, 10, 10, "", 0},  // ID_AUX1_LEFT_ON
    {1026, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 111, 109, 10, 10, "", 0},  // ID_AUX1_RIGHT_ON
    {1027, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 91, 36, 32, 10, "Both", 0},  // ID_AUX1_BOTH
    {1028, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 91, 26, 31, 10, "Lock", 0},  // ID_AUX1_LOCK
    {1023, WC_SLIDER, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP, 90, 48, 16, 60, "", 32},  // ID_AUX1_LEFT
    {1024, WC_SLIDER, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP, 107, 48, 16, 60, "", 32},  // ID_AUX1_RIGHT
    {1051, WC_STATIC, WS_VISIBLE | WS_DISABLED | WS_GROUP | SS_GROUPBOX, 229, 22, 40, 82, "Loop", 0},  // ID_LOOP_LABEL
    {1042, WC_SLIDER, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP, 232, 49, 16, 36, "", 64},  // ID_LOOP
    {1041, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 236, 85, 11, 10, "", 0},  // ID_LOOP_ON
    {1021, WC_STATIC, WS_VISIBLE | WS_DISABLED | WS_GROUP | SS_GROUPBOX, 45, 22, 40, 106, "Line", 0},  // ID_LINE_LABEL
    {1037, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 53, 109, 11, 10, "", 0},  // ID_LINE_LEFT_ON
    {1038, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 69, 109, 11, 10, "", 0},  // ID_LINE_RIGHT_ON
    {1039, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 50, 36, 32, 10, "Both", 0},  // ID_LINE_BOTH
    {1040, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 50, 26, 32, 10, "Lock", 0},  // ID_LINE_LOCK
    {1035, WC_SLIDER, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP, 49, 48, 16, 60, "", 32},  // ID_LINE_LEFT
    {1036, WC_SLIDER, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP, 65, 48, 16, 60, "", 32},  // ID_LINE_RIGHT
    {1022, WC_STATIC, WS_VISIBLE | WS_DISABLED | WS_GROUP | SS_GROUPBOX, 171, 22, 56, 82, "Mono", 0},  // ID_MONO_LABEL
    {1043, WC_SLIDER, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | SLS_VERTICAL | SLS_SNAPTOINCREMENT | SLS_HOMETOP, 174, 56, 16, 30, "", 16},  // ID_MONO
    {1044, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 174, 46, 40, 10, "Bypass", 0},  // ID_MONO_BYPASS
    {1046, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 174, 36, 41, 10, "O Mute", 0},  // ID_MONO_OUT_MUTE
    {1045, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 178, 85, 11, 10, "", 0},  // ID_MONO_ON
    {1003, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 99, 4, 45, 14, "Settings", 0},  // ID_SETTINGS
    {1004, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 193, 4, 33, 14, "Exit", 0},  // ID_EXIT
    {1047, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 174, 26, 35, 10, "Lock", 0},  // ID_MONO_LOCK
    {1048, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_AUTOCHECKBOX, 233, 26, 32, 10, "Lock", 0},  // ID_LOOP_LOCK
    {1015, WC_COMBOBOX, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | CBS_DROPDOWNLIST, 175, 76, 44, 44, "", 0},  // ID_ADC_LEFT_SOURCE
    {1016, WC_COMBOBOX, WS_VISIBLE | WS_DISABLED | WS_GROUP | WS_TABSTOP | CBS_DROPDOWNLIST, 222, 76, 44, 44, "", 0},  // ID_ADC_RIGHT_SOURCE
    {1062, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 149, 4, 40, 14, "About", 0},  // ID_ABOUT
    {1063, WC_STATIC, WS_VISIBLE | WS_DISABLED | WS_GROUP | SS_GROUPBOX, 171, 105, 98, 23, "ADC Source", 0},  // ID_ADC_SOURCE_LABEL
    {1064, WC_STATIC, WS_VISIBLE | WS_DISABLED | WS_GROUP | SS_TEXT | DT_CENTER, 276, 57, 31, 8, "+20dB", 0},  // ID_ADC_BOOST_LABEL
};

TEST(MainTemplate, HoldsTheFrameAndEveryChildInOrder)
{
    EXPECT_EQ(DlgMain.id, 1u);
    EXPECT_EQ(DlgMain.style, WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER);
    EXPECT_EQ(DlgMain.frameFlags, 0x13u);
    EXPECT_EQ(DlgMain.x, -44);
    EXPECT_EQ(DlgMain.y, -4);
    EXPECT_EQ(DlgMain.cx, 316);
    EXPECT_EQ(DlgMain.cy, 133);
    EXPECT_STREQ(DlgMain.title, "Tarvik");
    ASSERT_EQ(DlgMain.itemCount, std::size(ExpectedItems));
    for (std::size_t i = 0; i < std::size(ExpectedItems); ++i) {
        const DLGITEM& want = ExpectedItems[i];
        const DLGITEM& have = DlgMain.items[i];
        SCOPED_TRACE(::testing::Message() << "item " << i + 1 << ", id " << want.id);
        EXPECT_EQ(have.id, want.id);
        EXPECT_EQ(have.cls, want.cls);
        EXPECT_EQ(have.style, want.style);
        EXPECT_EQ((std::vector<SHORT>{have.x, have.y, have.cx, have.cy}),
                  (std::vector<SHORT>{want.x, want.y, want.cx, want.cy}));
        EXPECT_STREQ(have.text, want.text);
        EXPECT_EQ(have.scale, want.scale);
    }
}

// ---- The window built from it ---------------------------------------------------
class MainWindowLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainWindow = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, NULLHANDLE, DLG_MAIN, nullptr);
        ASSERT_NE(MainWindow, NULLHANDLE);
    }
    void TearDown() override
    {
        WinDestroyWindow(MainWindow);
        MainWindow = NULLHANDLE;
        EXPECT_EQ(PmWindowCount(), 0) << "a window was left behind";
    }
};

// In the dialog's own pixels.
QRect Rect(ULONG id)
{
    QWidget* widget = Widget(id);
    return widget == nullptr ? QRect() : QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

std::string Describe(const QRect& rect)
{
    return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + " at " + std::to_string(rect.x()) +
           "," + std::to_string(rect.y());
}

bool IsPushButton(const DLGITEM& item) { return item.cls == WC_BUTTON && (item.style & BS_AUTOCHECKBOX) == 0; }

TEST_F(MainWindowLayout, OnlyThePushButtonsStartEnabled)
{
    for (const DLGITEM& item : ExpectedItems) EXPECT_EQ(Widget(item.id)->isEnabled(), IsPushButton(item)) << item.id;
}

TEST_F(MainWindowLayout, GroupBoxesStandSideBySideInOrder)
{
    const ULONG leftToRight[] = {ID_DAC_LABEL, ID_LINE_LABEL, ID_AUX1_LABEL, ID_AUX2_LABEL,
                                 ID_MONO_LABEL, ID_LOOP_LABEL, ID_ADC_LABEL};
    for (std::size_t i = 0; i + 1 < std::size(leftToRight); ++i) {
        const QRect left = Rect(leftToRight[i]), right = Rect(leftToRight[i + 1]);
        EXPECT_LT(left.right(), right.left()) << leftToRight[i] << " reaches into " << leftToRight[i + 1];
        EXPECT_EQ(left.bottom(), right.bottom()) << "the boxes share their lower edge";
    }
    const QRect source = Rect(ID_ADC_SOURCE_LABEL);
    EXPECT_LT(source.bottom(), Rect(ID_MONO_LABEL).top());
    EXPECT_LT(source.bottom(), Rect(ID_LOOP_LABEL).top());
    EXPECT_EQ(source.left(), Rect(ID_MONO_LABEL).left());
    EXPECT_EQ(source.right(), Rect(ID_LOOP_LABEL).right());
    EXPECT_EQ(source.top(), Rect(ID_DAC_LABEL).top());
}

TEST_F(MainWindowLayout, EveryStripControlLiesInsideItsGroupBox)
{
    struct Group {
        ULONG box;
        std::vector<ULONG> members;
    };
    const Group groups[] = {
        {ID_DAC_LABEL, {ID_DAC_LEFT_ON, ID_DAC_RIGHT_ON, ID_DAC_LEFT, ID_DAC_RIGHT, ID_DAC_BOTH, ID_DAC_LOCK}},
        {ID_LINE_LABEL, {ID_LINE_LEFT_ON, ID_LINE_RIGHT_ON, ID_LINE_LEFT, ID_LINE_RIGHT, ID_LINE_BOTH, ID_LINE_LOCK}},
        {ID_AUX1_LABEL, {ID_AUX1_LEFT_ON, ID_AUX1_RIGHT_ON, ID_AUX1_LEFT, ID_AUX1_RIGHT, ID_AUX1_BOTH, ID_AUX1_LOCK}},
        {ID_AUX2_LABEL, {ID_AUX2_LEFT_ON, ID_AUX2_RIGHT_ON, ID_AUX2_LEFT, ID_AUX2_RIGHT, ID_AUX2_BOTH, ID_AUX2_LOCK}},
        {ID_MONO_LABEL, {ID_MONO, ID_MONO_ON, ID_MONO_BYPASS, ID_MONO_OUT_MUTE, ID_MONO_LOCK}},
        {ID_LOOP_LABEL, {ID_LOOP, ID_LOOP_ON, ID_LOOP_LOCK}},
        {ID_ADC_LABEL, {ID_ADC_LEFT, ID_ADC_RIGHT, ID_ADC_BOOST_LABEL, ID_ADC_LEFT_BOOST, ID_ADC_RIGHT_BOOST,
                        ID_ADC_BOTH, ID_ADC_LOCK}},
        {ID_ADC_SOURCE_LABEL, {ID_ADC_LEFT_SOURCE, ID_ADC_RIGHT_SOURCE}},  // the closed lists
    };
    for (const Group& group : groups)
        for (ULONG id : group.members)
            EXPECT_TRUE(Rect(group.box).contains(Rect(id)))
                << id << " (" << Describe(Rect(id)) << ") is not inside group box " << group.box << " ("
                << Describe(Rect(group.box)) << ")";
}

TEST_F(MainWindowLayout, PushButtonsStandInARowBelowTheGroups)
{
    const ULONG buttons[] = {ID_SETTINGS, ID_ABOUT, ID_EXIT};
    const QRect dialog(QPoint(0, 0), Widget(ID_DAC_LABEL)->window()->size());
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        const QRect button = Rect(buttons[i]);
        EXPECT_TRUE(dialog.contains(button)) << buttons[i];
        EXPECT_EQ(button.top(), Rect(ID_SETTINGS).top());
        for (ULONG box : {ID_DAC_LABEL, ID_MONO_LABEL, ID_ADC_LABEL})
            EXPECT_GT(button.top(), Rect(box).bottom()) << buttons[i] << " is not below group box " << box;
        if (i > 0) {
            EXPECT_LT(Rect(buttons[i - 1]).right(), button.left());
        }
    }
}

// ---- Enabled states -------------------------------------------------------------
struct EnableCase {
    const char* name;
    std::uint16_t basePort;
    std::int32_t lockRate;
};

const EnableCase EnableCases[] = {
    {"NoPortNoLock", 0, 0},
    {"LockWithoutPort", 0, 1},
    {"PortWithoutLock", 0x534, 0},
    {"PortAndLock", 0x220, 10000},
};

class EnabledControls : public FreshPanelTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnabledControls, FollowThePortAndTheLockRateAlone)
{
    const EnableCase& c = GetParam();
    // The opposite state first: the result must not depend on earlier calls.
    Settings.basePort = c.basePort != 0 ? 0 : 0x534;
    Settings.lockRate = c.lockRate != 0 ? 0 : 100;
    UpdateEnabledControls();
    Settings.basePort = c.basePort;
    Settings.lockRate = c.lockRate;
    UpdateEnabledControls();

    for (const DLGITEM& item : ExpectedItems) {
        const bool lockBox = std::strcmp(item.text, "Lock") == 0;
        const bool expected = IsPushButton(item) || (lockBox ? c.lockRate != 0 : c.basePort != 0);
        EXPECT_EQ(Widget(item.id)->isEnabled(), expected) << "control " << item.id;
    }
}

INSTANTIATE_TEST_SUITE_P(Panel, EnabledControls, ::testing::ValuesIn(EnableCases),
                         CaseName<EnableCase>);

}  // namespace
