/*
 * Holds the main window's dialog template to a written table, then checks the window built from
 * it. ReadTable parses the text file into rows, which Table keeps for the tests that compare
 * DlgMain with them or walk the controls by id. The layout tests load the dialog and measure its
 * real widgets in one pixel coordinate system. The last test takes its window from FreshPanelTest
 * and checks what UpdateEnabledControls leaves enabled. Widgets are found through the global
 * MainWindow, so a fixture must have loaded the dialog first.
 */
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codec/mixer_settings.h"
#include "handles/handles.h"
#include "panel/main_layout.h"
#include "platform/window/qt/qt.h"
#include "resources/dialogs.h"
#include "resources/ids.h"
#include "tests/panel/panel_fixture.h"

namespace {

// ---- The template against its table ----------------------------------------------
// main_window_template.txt: the table of the template's children, as written
// down for the main window; the template in resources/ must say the same.
struct TableItem {
    int line;  // in the file, for the messages
    ULONG id;
    std::string name;
    WindowClass cls;
    ULONG style;
    SHORT x, y, cx, cy;
    std::string text;
    // Stays 0 where the table's cell holds a dash.
    USHORT scale;
};

// The classes and style flags by the names the table uses.
const std::map<std::string, WindowClass> ClassNames = {
    {"WC_STATIC", WC_STATIC}, {"WC_BUTTON", WC_BUTTON}, {"WC_SLIDER", WC_SLIDER}, {"WC_COMBOBOX", WC_COMBOBOX}};
// clang-format off
const std::map<std::string, ULONG> StyleNames = {
    {"WS_VISIBLE", WS_VISIBLE},     {"WS_DISABLED", WS_DISABLED},       {"WS_GROUP", WS_GROUP},
    {"WS_TABSTOP", WS_TABSTOP},     {"SS_GROUPBOX", SS_GROUPBOX},       {"SS_TEXT", SS_TEXT},
    {"DT_CENTER", DT_CENTER},       {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX}, {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"SLS_VERTICAL", SLS_VERTICAL}, {"SLS_SNAPTOINCREMENT", SLS_SNAPTOINCREMENT}, {"SLS_HOMETOP", SLS_HOMETOP},
    {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
};
// clang-format on

std::string Trim(const std::string& text)
{
    // Text of spaces alone must return early, as substr would throw for npos. For "  ab " first is
    // 2 and the last non-space is 3, so 3 - 2 + 1 = 2 characters are kept.
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Empty parts between separators are kept, so the columns keep their positions; nothing is added
// after a trailing separator, and an empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(Trim(part));
    return parts;
}

// A cell the table writes as "Name", `Name`, empty or — for none.
std::string Unquote(const std::string& cell)
{
    // Compared before the quotes come off, so a quoted "empty" would still be read as that word.
    if (cell == "empty" || cell == "\u2014") return "";
    if (cell.size() >= 2 && (cell.front() == '"' || cell.front() == '`')) return cell.substr(1, cell.size() - 2);
    return cell;
}

// Every row, in the file's order; a row that cannot be read fails the test.
std::vector<TableItem> ReadTable()
{
    std::ifstream file(MAIN_WINDOW_TEMPLATE_TABLE);
    // ASSERT_TRUE cannot be used in a function that returns a value. An unreadable file goes on to
    // give no rows, which the size check in the table test then stops at.
    EXPECT_TRUE(file) << "cannot read " << MAIN_WINDOW_TEMPLATE_TABLE;
    std::vector<TableItem> items;
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        if (line.empty() || line[0] != '|' || line.starts_with("| Item") || line.starts_with("|---")) continue;
        // The outer bars are cut off first. The cells are then item, id, name, class, styles, x,
        // y, cx, cy, text and scale; the item cell is not read, as a row's place in the file gives
        // the order.
        const std::vector<std::string> cells = Split(line.substr(1, line.size() - 2), '|');
        // Must come before the cells are indexed and before ClassNames.at, which throws for an
        // unknown name.
        if (cells.size() != 11 || !ClassNames.contains(cells[3])) {
            ADD_FAILURE() << "line " << number << " is not a row of the table: " << line;
            continue;
        }
        TableItem item{number,
                       ULONG(std::stoul(cells[1])),
                       Unquote(cells[2]),
                       ClassNames.at(cells[3]),
                       0,
                       SHORT(std::stoi(cells[5])),
                       SHORT(std::stoi(cells[6])),
                       SHORT(std::stoi(cells[7])),
                       SHORT(std::stoi(cells[8])),
                       Unquote(cells[9]),
                       0};
        // An unknown flag fails the test but keeps the row, so the rows after it stay in step with
        // the template's items.
        for (const std::string& flag : Split(cells[4], ',')) {
            if (StyleNames.contains(flag))
                item.style |= StyleNames.at(flag);
            else
                ADD_FAILURE() << "line " << number << ": unknown style " << flag;
        }
        if (cells[10] != "\u2014") item.scale = USHORT(std::stoi(cells[10]));
        items.push_back(item);
    }
    return items;
}

// Parsed at the first call, within a running test, so failures in ReadTable are reported against
// that test; later calls get the same rows without reading the file again.
const std::vector<TableItem>& Table()
{
    static const std::vector<TableItem> items = ReadTable();
    return items;
}

TEST(MainTemplate, FrameIsAFixedSizeWindowWithTitleBarSystemMenuAndMinimizeButton)
{
    EXPECT_EQ(DlgMain.id, DLG_MAIN);
    EXPECT_EQ(DlgMain.style, WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER);
    EXPECT_EQ(DlgMain.frameFlags, FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::vector<SHORT>{DlgMain.x, DlgMain.y, DlgMain.cx, DlgMain.cy}),
              (std::vector<SHORT>{-44, -4, 316, 133}));
    EXPECT_STREQ(DlgMain.title, "Tarvik");
}

TEST(MainTemplate, HoldsEveryChildOfItsTableInOrder)
{
    // The fixed number catches a child dropped from both table and template. Both size checks are
    // fatal because the loop indexes the template's items by the table's size.
    ASSERT_EQ(Table().size(), 52u);
    ASSERT_EQ(DlgMain.itemCount, Table().size());
    for (std::size_t i = 0; i < Table().size(); ++i) {
        const TableItem& want = Table()[i];
        const DLGITEM& have = DlgMain.items[i];
        SCOPED_TRACE(::testing::Message()
                     << "item " << i + 1 << ", " << want.name << " (table line " << want.line << ")");
        EXPECT_EQ(have.id, want.id);
        EXPECT_EQ(have.cls, want.cls);
        EXPECT_EQ(have.style, want.style);
        EXPECT_EQ((std::vector<SHORT>{have.x, have.y, have.cx, have.cy}),
                  (std::vector<SHORT>{want.x, want.y, want.cx, want.cy}));
        EXPECT_EQ(have.text, want.text);
        EXPECT_EQ(have.scale, want.scale);
    }
}

TEST(MainTemplate, IdsAreUniqueAndNoneIsTheFrames)
{
    // Starting with the frame's id lets the same insert catch a child that reuses it.
    std::set<ULONG> seen{DlgMain.id};
    for (std::size_t i = 0; i < DlgMain.itemCount; ++i)
        EXPECT_TRUE(seen.insert(DlgMain.items[i].id).second) << "id " << DlgMain.items[i].id << " twice";
}

// ---- The window built from it ---------------------------------------------------
class MainWindowLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With the default procedure no panel code handles the dialog's messages, so the tests see
        // the states and places that come from the template.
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
    // Mapping to the top-level window makes the rectangles of different controls comparable. A
    // missing control has already failed in Widget, and the null rectangle is contained in
    // nothing.
    QWidget* widget = Widget(id);
    return widget == nullptr ? QRect() : QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

std::string Describe(const QRect& rect)
{
    return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + " at " + std::to_string(rect.x()) +
           "," + std::to_string(rect.y());
}

// Told by the absence of the check box style: the table knows only these two button styles.
bool IsPushButton(const TableItem& item) { return item.cls == WC_BUTTON && (item.style & BS_AUTOCHECKBOX) == 0; }

TEST_F(MainWindowLayout, OnlyThePushButtonsStartEnabled)
{
    for (const TableItem& item : Table()) EXPECT_EQ(Widget(item.id)->isEnabled(), IsPushButton(item)) << item.name;
}

TEST_F(MainWindowLayout, TabVisitsTheTabStopsInTemplateOrderAndWrapsAround)
{
    std::vector<QWidget*> order;
    for (const TableItem& item : Table()) {
        // Tab passes over disabled widgets, and most controls start disabled.
        WinEnableWindow(WinWindowFromID(MainWindow, item.id), TRUE);
        if (item.style & WS_TABSTOP) order.push_back(Widget(item.id));
    }
    ASSERT_FALSE(order.empty());
    // The first stop is expected again at the end, which checks the wrap: stops A, B, C are
    // checked as A, B, C, A.
    order.push_back(order.front());
    // Without an active window QApplication has no focus widget to report.
    QApplication::setActiveWindow(order.front()->window());
    order.front()->setFocus();
    for (QWidget* expected : order) {
        EXPECT_EQ(QApplication::focusWidget(), expected) << "expected " << expected->accessibleName().toStdString();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
}

TEST_F(MainWindowLayout, GroupBoxesStandSideBySideInOrder)
{
    const ULONG leftToRight[] = {ID_DAC_LABEL,  ID_LINE_LABEL, ID_AUX1_LABEL, ID_AUX2_LABEL,
                                 ID_MONO_LABEL, ID_LOOP_LABEL, ID_ADC_LABEL};
    for (std::size_t i = 0; i + 1 < std::size(leftToRight); ++i) {
        const QRect left = Rect(leftToRight[i]), right = Rect(leftToRight[i + 1]);
        // QRect's right() is left + width - 1, so a box at 0 of width 100 ends at 99 and a
        // neighbour starting at 100 passes.
        EXPECT_LT(left.right(), right.left()) << leftToRight[i] << " reaches into " << leftToRight[i + 1];
        EXPECT_EQ(left.bottom(), right.bottom()) << "the boxes share their lower edge";
    }
    // The source box lies above the Mono and Loop boxes and spans exactly the width of the two.
    const QRect source = Rect(ID_ADC_SOURCE_LABEL);
    EXPECT_LT(source.bottom(), Rect(ID_MONO_LABEL).top());
    EXPECT_LT(source.bottom(), Rect(ID_LOOP_LABEL).top());
    EXPECT_EQ(source.left(), Rect(ID_MONO_LABEL).left());
    EXPECT_EQ(source.right(), Rect(ID_LOOP_LABEL).right());
    EXPECT_EQ(source.top(), Rect(ID_DAC_LABEL).top());
}

TEST_F(MainWindowLayout, EveryStripControlLiesInsideItsGroupBox)
{
    // A member may touch its box's edge, as contains counts the edge as inside.
    struct Group {
        ULONG box;
        std::vector<ULONG> members;
    };
    // clang-format off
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
    // clang-format on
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
        // Three boxes stand for the whole row, because GroupBoxesStandSideBySideInOrder holds all
        // seven to the same lower edge and the source box above it.
        for (ULONG box : {ID_DAC_LABEL, ID_MONO_LABEL, ID_ADC_LABEL})
            EXPECT_GT(button.top(), Rect(box).bottom()) << buttons[i] << " is not below group box " << box;
        if (i > 0) {
            EXPECT_LT(Rect(buttons[i - 1]).right(), button.left());
        }
    }
}

// ---- Enabled states -------------------------------------------------------------
struct EnableCase {
    // CaseName makes this the end of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::uint16_t basePort;
    std::int32_t lockRate;
};

// The four combinations of zero and non-zero; the non-zero values differ so that no single port or
// rate is what enables a control.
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
    // For PortAndLock both start at 0 and then become 0x220 and 10000, so each control that
    // depends on them has to change.
    Settings.lockRate = c.lockRate != 0 ? 0 : 100;
    UpdateEnabledControls();
    Settings.basePort = c.basePort;
    Settings.lockRate = c.lockRate;
    UpdateEnabledControls();

    for (const TableItem& item : Table()) {
        // Lock boxes are known by their text in the table. They follow the lock rate even without
        // a port: under LockWithoutPort they are enabled while sliders and lists are not.
        const bool lockBox = item.text == "Lock";
        const bool expected = IsPushButton(item) || (lockBox ? c.lockRate != 0 : c.basePort != 0);
        EXPECT_EQ(Widget(item.id)->isEnabled(), expected) << "control " << item.id;
    }
}

INSTANTIATE_TEST_SUITE_P(Panel, EnabledControls, ::testing::ValuesIn(EnableCases), CaseName<EnableCase>);

}  // namespace
