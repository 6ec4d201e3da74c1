// The text window services as a person uses them: keys typed on a
// pseudo-terminal, what they send the dialog, and what the screen and its
// status line show.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/curses/curses.h"
#include "platform/window/curses/layout.h"
#include "tests/platform/window/pm_fixture.h"
#include "tests/support/terminal.h"

namespace {

using ::PrintTo;  // rows print as their names

constexpr MPARAM kArm = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);
// What xterm sends in keypad mode.
const std::string kTab = "\t", kBackTab = "\033[Z", kDown = "\033OB", kF10 = "\033[21~", kEnter = "\r",
                  kEscape = "\033", kBackspace = "\177";

// The line under the dialog, the lowest one drawn: the focused control's
// name and value.
std::string StatusLine()
{
    PmProcessInput();
    std::string last;
    for (const std::string& row : PmScreenRows())
        if (const std::size_t first = row.find_first_not_of(' '); first != std::string::npos)
            last = row.substr(first, row.find_last_not_of(' ') - first + 1);
    return last;
}

// Where a text is on the screen, in cells.
struct Cell {
    int col = -1, row = -1;
};
Cell Find(const std::string& text)
{
    PmProcessInput();
    const std::vector<std::string> rows = PmScreenRows();
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (const std::size_t at = rows[row].find(text); at != std::string::npos) {
            int col = 0;  // characters, not bytes, before it
            for (std::size_t i = 0; i < at; ++i) col += (static_cast<unsigned char>(rows[row][i]) & 0xC0) != 0x80;
            return {col, int(row)};
        }
    return {};
}

// A press and release of the left button, as xterm reports them (SGR mode).
std::string Click(Cell at)
{
    const std::string where = std::to_string(at.col + 1) + ";" + std::to_string(at.row + 1);
    return "\033[<0;" + where + "M\033[<0;" + where + "m";
}

void Name(HWND dialog, ULONG id, const char* name)
{
    WinSendDlgItemMsg(dialog, id, WM_SETACCESSIBLENAME, reinterpret_cast<MPARAM>(name), 0);
}

class TextWindowTest : public PmTest {
protected:
    HWND OpenNamed()
    {
        const HWND dialog = CreateFixture();
        for (const auto& [id, name] : std::vector<std::pair<ULONG, const char*>>{{kSlider, "Level"},
                                                                                 {kEntry, "Name"},
                                                                                 {kCheck, "Mute"},
                                                                                 {kList, "Source list"},
                                                                                 {kOk, "OK"},
                                                                                 {kCancel, "Cancel"},
                                                                                 {kQuietCheck, "Quiet"}})
            Name(dialog, id, name);
        return dialog;
    }
};

TEST_F(TextWindowTest, TabAndShiftTabFollowTheTemplateOrderOverTabStops)
{
    const HWND dialog = OpenNamed();
    std::vector<std::string> forward = {StatusLine()};
    for (int i = 0; i < 6; ++i) {
        TypeOnTerminal(kTab);
        forward.push_back(StatusLine());
    }
    EXPECT_EQ(forward, (std::vector<std::string>{"Level  0 of 31", "Name", "Mute  off", "Source list", "OK", "Cancel",
                                                 "Level  0 of 31"}));
    TypeOnTerminal(kBackTab);
    EXPECT_EQ(StatusLine(), "Cancel");
    WinDestroyWindow(dialog);
}

TEST_F(TextWindowTest, SpaceTogglesTheFocusedBox)
{
    const HWND dialog = OpenNamed();
    TypeOnTerminal(kTab + kTab);
    Seen.clear();
    TypeOnTerminal(" ");
    EXPECT_EQ(Seen, MessageLog{Control(kCheck, BN_CLICKED)});
    EXPECT_EQ(WinSendDlgItemMsg(dialog, kCheck, BM_QUERYCHECK, 0, 0), MRESULT(1));
    EXPECT_EQ(StatusLine(), "Mute  on");
    WinDestroyWindow(dialog);
}

TEST_F(TextWindowTest, EnterPressesTheDefaultButtonEscapeCancelsF10AsksToClose)
{
    const HWND dialog = OpenNamed();
    TypeOnTerminal(kTab);  // in the entry field, Enter is the dialog's
    for (const std::string& key : {kEnter, kEscape, kF10}) TypeOnTerminal(key);
    DispatchPosted();
    EXPECT_EQ(Seen, (MessageLog{Command(kOk, CMDSRC_PUSHBUTTON), Command(DID_CANCEL, CMDSRC_OTHER), Posted(WM_CLOSE)}));
    Seen.clear();
    TypeOnTerminal(kTab + kTab + kTab + kTab + kEnter);  // on Cancel: Enter presses it
    DispatchPosted();
    EXPECT_EQ(Seen, MessageLog{Command(kCancel, CMDSRC_PUSHBUTTON)});
    WinDestroyWindow(dialog);
}

TEST_F(TextWindowTest, EntryFieldEditsTheLineByCharacters)
{
    const HWND dialog = OpenNamed();
    TypeOnTerminal(kTab);
    Seen.clear();
    TypeOnTerminal("Mé");
    TypeOnTerminal(kBackspace);
    TypeOnTerminal("x");
    char text[TextBytes(16)];
    WinQueryWindowText(WinWindowFromID(dialog, kEntry), 16, text);
    EXPECT_STREQ(text, "Mx");
    EXPECT_EQ(Seen, MessageLog(4, Control(kEntry, EN_CHANGE)));
    WinDestroyWindow(dialog);
}

TEST_F(TextWindowTest, ADropDownListOpensAndTheUserPicks)
{
    const HWND dialog = OpenNamed();
    for (const char* item : {"Line", "AUX1", "Mic"})
        WinSendDlgItemMsg(dialog, kList, LM_INSERTITEM, MPFROMSHORT(USHORT(LIT_END)), reinterpret_cast<MPARAM>(item));
    TypeOnTerminal(kTab + kTab + kTab);
    Seen.clear();
    TypeOnTerminal(" ");  // opens on the first item
    bool shown = false;
    for (const std::string& row : PmScreenRows()) shown = shown || row.find("AUX1") != std::string::npos;
    EXPECT_TRUE(shown) << "the open list shows its items";
    EXPECT_TRUE(Seen.empty()) << "opening picks nothing";
    TypeOnTerminal(kDown + kDown + kEnter);
    EXPECT_EQ(Seen, MessageLog{Control(kList, CBN_EFFECTCHANGE)});
    EXPECT_EQ(SHORT1FROMMR(WinSendDlgItemMsg(dialog, kList, LM_QUERYSELECTION, MPFROMSHORT(USHORT(LIT_FIRST)), 0)), 2);
    EXPECT_EQ(StatusLine(), "Source list  Mic");
    WinDestroyWindow(dialog);
}

TEST_F(TextWindowTest, StatusLineShowsNameAndValueElseTheGroupBoxTitleOrTheLabelBefore)
{
    const HWND dialog = OpenNamed();
    Name(dialog, kSlider, "DAC left level");
    WinSendDlgItemMsg(dialog, kSlider, WM_SETACCESSIBLEVALUE, reinterpret_cast<MPARAM>("−12.0 dB"), 0);
    EXPECT_EQ(StatusLine(), "DAC left level  −12.0 dB");
    WinSendDlgItemMsg(dialog, kSlider, WM_SETACCESSIBLEVALUE, 0, 0);
    EXPECT_EQ(StatusLine(), "DAC left level  0 of 31") << "a cleared value: the arm's position";

    // The entry field has "Name:" before it; the list lies in the "Source" group box.
    Name(dialog, kEntry, nullptr);
    Name(dialog, kList, nullptr);
    TypeOnTerminal(kTab);
    EXPECT_EQ(StatusLine(), "Name");
    TypeOnTerminal(kTab + kTab);
    EXPECT_EQ(StatusLine(), "Source");
    WinDestroyWindow(dialog);
}

TEST_F(TextWindowTest, AClickActsOnTheControlUnderItAndFocusesIt)
{
    const HWND dialog = OpenNamed();
    const Cell box = Find("[ ] Mute");
    ASSERT_GE(box.col, 0);
    Seen.clear();
    TypeOnTerminal(Click(box));
    EXPECT_EQ(Seen, MessageLog{Control(kCheck, BN_CLICKED)});
    EXPECT_EQ(StatusLine(), "Mute  on");

    // The slider's lowest cell, the far end of its scale: where the layout
    // puts it, from where the box is.
    const std::vector<CellRect> cells = LayOutItems(FixtureDialog);
    const CellRect& check = cells[3];  // FixtureDialog's items: kSlider first, kCheck fourth
    const CellRect& slider = cells[0];
    const Cell bottom{box.col - check.col + slider.col, box.row - check.row + slider.bottom() - 1};
    TypeOnTerminal(Click(bottom));
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dialog, kSlider, SLM_QUERYSLIDERINFO, kArm, 0)), kSliderScale - 1);
    EXPECT_EQ(StatusLine(), "Level  31 of 31");
    WinDestroyWindow(dialog);
}

TEST_F(TextWindowTest, ALabelShowsANewTextWholeKeepingItsAlignedEdge)
{
    const HWND dialog = OpenNamed();
    const Cell before = Find("Name:");
    WinSetWindowText(WinWindowFromID(dialog, kLabel), "Your name:");
    const Cell after = Find("Your name:");
    EXPECT_EQ(after.row, before.row);
    EXPECT_EQ(after.col + 5, before.col) << "right-aligned: it grows to the left";
    WinDestroyWindow(dialog);
}

// A step redraws only the controls that changed: after each change the
// screen reads as a whole redraw draws it (a dialog shown over it and closed
// again makes one), with nothing of what a control showed before left over.
TEST_F(TextWindowTest, AfterEachChangeTheScreenReadsAsAWholeRedrawDrawsIt)
{
    const HWND dialog = OpenNamed();
    for (const char* item : {"Line", "AUX1", "Mic"})
        WinSendDlgItemMsg(dialog, kList, LM_INSERTITEM, MPFROMSHORT(USHORT(LIT_END)), reinterpret_cast<MPARAM>(item));
    WinSetWindowText(WinWindowFromID(dialog, kLabel), "Your name:");
    WinSetWindowText(WinWindowFromID(dialog, kEntry), "a long name");
    PmProcessInput();
    const auto send = [dialog](ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2) {
        return [=] { WinSendDlgItemMsg(dialog, id, msg, mp1, mp2); };
    };
    const auto text = [dialog](ULONG id, const char* shown) {
        return [=] { WinSetWindowText(WinWindowFromID(dialog, id), shown); };
    };
    const struct {
        const char* name;
        bool inTheText;  // else only in the attributes
        std::function<void()> change;
    } changes[] = {
        {"the slider at its end", true, send(kSlider, SLM_SETSLIDERINFO, kArm, MPFROMSHORT(kSliderScale - 1))},
        {"the slider back home", true, send(kSlider, SLM_SETSLIDERINFO, kArm, 0)},
        {"a box ticked", true, send(kCheck, BM_SETCHECK, MPFROMSHORT(1), 0)},
        {"the box cleared", true, send(kCheck, BM_SETCHECK, 0, 0)},
        {"a shorter label", true, text(kLabel, "N:")},
        {"a shorter entry", true, text(kEntry, "ab")},
        {"an item picked", true, send(kList, LM_SELECTITEM, MPFROMSHORT(2), MPFROMSHORT(TRUE))},
        {"the list opened", true,
         [dialog] {
             PmFocus(WinWindowFromID(dialog, kList));
             TypeOnTerminal(" ");
         }},
        {"the list closed", true, [] { TypeOnTerminal(kEscape); }},
        {"the focus moved", true, [] { TypeOnTerminal(kTab); }},  // the status line names it
        {"a box disabled", false, [dialog] { WinEnableWindow(WinWindowFromID(dialog, kCheck), FALSE); }},
    };
    for (const auto& [name, inTheText, change] : changes) {
        const std::vector<std::string> before = PmScreenRows();
        change();
        PmProcessInput();
        const std::vector<std::string> drawn = PmScreenRows();
        if (inTheText) {
            EXPECT_NE(drawn, before) << name << ": the change shows";
        }
        const HWND over = CreateFixture();
        PmProcessInput();
        WinDestroyWindow(over);
        PmProcessInput();
        EXPECT_EQ(drawn, PmScreenRows()) << name;
    }
    WinDestroyWindow(dialog);
}

// A text from outside (a name in the profile) is drawn with its control
// bytes escaped, exactly as its escaped spelling would be: nothing moves the
// cursor, so every frame line around it keeps its place.
struct OutsideText {
    const char* name;
    std::function<void(HWND dialog, const char* text)> set;
};

class ControlBytes : public TextWindowTest, public ::testing::WithParamInterface<OutsideText> {};

TEST_P(ControlBytes, AreDrawnEscaped)
{
    const char* const raw =
        "A\nB\tC\rD\x7f\x08"
        "E";
    const char* const placeholder = "A_nB_x09C_x0dD_x7f_x08E";  // as spelled escaped, without the backslashes
    const HWND dialog = OpenNamed();
    const auto screen = [&](const char* text) {
        GetParam().set(dialog, text);
        PmProcessInput();
        return PmScreenRows();
    };
    const std::vector<std::string> asPlaceholder = screen(placeholder);
    std::vector<std::string> asRaw = screen(raw);
    bool shown = false;
    for (std::string& row : asRaw) {
        // Its start, or its end where a field scrolls to its cursor.
        shown = shown || row.find(R"(A\nB)") != std::string::npos || row.find(R"(\x08E)") != std::string::npos;
        std::replace(row.begin(), row.end(), '\\', '_');
    }
    EXPECT_TRUE(shown) << "the escaped spelling is on the screen";
    EXPECT_EQ(asRaw, asPlaceholder);
    WinDestroyWindow(dialog);
}

const auto SetTextOf = [](ULONG id) {
    return [id](HWND dialog, const char* text) { WinSetWindowText(WinWindowFromID(dialog, id), text); };
};

INSTANTIATE_TEST_SUITE_P(
    Texts, ControlBytes,
    ::testing::Values(OutsideText{"GroupBoxTitle", SetTextOf(kGroup)}, OutsideText{"Label", SetTextOf(kLabel)},
                      OutsideText{"CheckBox", SetTextOf(kCheck)}, OutsideText{"PushButton", SetTextOf(kCancel)},
                      OutsideText{"EntryField", SetTextOf(kEntry)},
                      OutsideText{"DialogTitle", [](HWND dialog, const char* text) { WinSetWindowText(dialog, text); }},
                      OutsideText{"ListItem",
                                  [](HWND dialog, const char* text) {
                                      WinSendDlgItemMsg(dialog, kList, LM_DELETEALL, 0, 0);
                                      WinSendDlgItemMsg(dialog, kList, LM_INSERTITEM, MPFROMSHORT(USHORT(LIT_END)),
                                                        reinterpret_cast<MPARAM>(text));
                                      WinSendDlgItemMsg(dialog, kList, LM_SELECTITEM, 0, TRUE);
                                  }},
                      OutsideText{"StatusLine", [](HWND dialog, const char* text) { Name(dialog, kSlider, text); }}),
    RowName());

// What a thread writes to stderr while the screen is up (a lock thread's
// line, a refused save) shows on the status line, escaped, until the next
// key, and is not drawn over the windows.
TEST_F(TextWindowTest, AStderrLineShowsOnTheStatusLineUntilTheNextKey)
{
    const HWND dialog = OpenNamed();
    PmProcessInput();
    std::vector<std::string> before = PmScreenRows();
    const auto shows = [](const std::string& line) {
        for (int waited = 0; StatusLine() != line; ++waited)
            if (waited == 100 || !PmWaitForStderrLine(100)) return false;
        return true;
    };
    std::thread([] { std::fprintf(stderr, "tarvik: from another thread\n"); }).join();
    EXPECT_TRUE(shows("tarvik: from another thread"));
    std::fprintf(stderr, "tarvik: settings not saved: a\tb\x7f\n");  // repeated as it is once the test ends
    EXPECT_TRUE(shows(R"(tarvik: from another thread  |  tarvik: settings not saved: a\x09b\x7f)"))
        << "each line since the last key, where they fit";
    std::vector<std::string> now = PmScreenRows();
    for (std::vector<std::string>* rows : {&before, &now}) {  // but for the status line, the lowest one drawn
        const auto status = std::find_if(rows->rbegin(), rows->rend(), [](const std::string& row) {
            return row.find_first_not_of(' ') != std::string::npos;
        });
        rows->erase(std::next(status).base());
    }
    EXPECT_EQ(now, before) << "the windows are as they were";

    TypeOnTerminal(kTab);
    EXPECT_EQ(StatusLine(), "Name") << "a key: the focused control again";
    WinDestroyWindow(dialog);
}

// Several reasons in a row (one per strip the driver leaves uncovered):
// each distinct one is seen, joined where they fit, else taking turns.
TEST_F(TextWindowTest, DistinctStderrLinesAreAllSeenOnTheStatusLine)
{
    const HWND dialog = OpenNamed();
    const auto shows = [](const std::string& line) {
        for (int waited = 0; StatusLine() != line; ++waited)
            if (waited == 100 || !PmWaitForStderrLine(100)) return false;
        return true;
    };
    std::fprintf(stderr, "tarvik: Line: no control\ntarvik: Line: no control\ntarvik: Mono: no control\n");
    EXPECT_TRUE(shows("tarvik: Line: no control  |  tarvik: Mono: no control")) << "a repeated line once";

    const std::string line = "tarvik: Line: the kernel's driver has no control for this register ", padding(40, '.');
    std::fprintf(stderr, "%s1%s\n%s2%s\n", line.c_str(), padding.c_str(), line.c_str(), padding.c_str());
    EXPECT_TRUE(shows("(4/4) " + line + "2" + padding.substr(0, 80 - 6 - line.size() - 1)))
        << "too long to join: the newest first, cut to the line";
    std::vector<std::string> turns;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (turns.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        const std::string now = StatusLine().substr(0, 5);
        if (turns.empty() || turns.back() != now) turns.push_back(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(turns, (std::vector<std::string>{"(4/4)", "(1/4)", "(2/4)", "(3/4)"})) << "each in turn";

    TypeOnTerminal(kTab);
    EXPECT_EQ(StatusLine(), "Name") << "a key: the focused control again";
    WinDestroyWindow(dialog);
}

TEST_F(TextWindowTest, AMessageBoxShowsItsTextAndEnterClosesIt)
{
    const HWND dialog = CreateFixture();
    std::string screen;
    Reaction = [&](HWND, ULONG msg, MPARAM, MPARAM) {
        if (msg != WM_USER) return;
        PmProcessInput();
        for (const std::string& row : PmScreenRows()) screen += row + "\n";
        TypeOnTerminal(kEnter);
    };
    WinPostMsg(dialog, WM_USER, 0, 0);  // dispatched inside the box's own loop
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, dialog, "No access to the ports.", "Error !", 1, MB_OK | MB_ERROR), MBID_OK);
    EXPECT_NE(screen.find("Error !"), std::string::npos) << screen;
    EXPECT_NE(screen.find("No access to the ports."), std::string::npos) << screen;
    EXPECT_NE(screen.find("< OK >"), std::string::npos) << "the default button is marked\n" << screen;
    EXPECT_EQ(Seen, MessageLog{Posted(WM_USER)}) << "Enter went to the box, not to the dialog under it";
    WinDestroyWindow(dialog);
}

}  // namespace
