// The fixture's terminal side: a person's input typed on the pseudo-terminal,
// and what is left on the screen.

#include <string>

#include "platform/window/curses/curses.h"
#include "tests/platform/window/pm_fixture.h"
#include "tests/support/terminal.h"

void ExpectNothingShown()
{
    PmProcessInput();  // redraws what changed
    for (const std::string& row : PmScreenRows())
        EXPECT_EQ(row.find_first_not_of(' '), std::string::npos) << "left on the screen: " << row;
}

namespace {

// What xterm sends in keypad mode, in UserKey's order.
const std::string kKeys[] = {" ", "\033OA", "\033OB", "\033[5~", "\033[6~", "\033OH", "\033OF", "\r", "\033OM", "\033"};
const std::string kF10 = "\033[21~";

bool Focus(HWND dialog, ULONG id) { return PmFocus(WinWindowFromID(dialog, id)); }

// The character at a cell of the screen, as the last redraw left it.
std::string CharacterAt(int col, int row)
{
    const std::string line = PmScreenRows().at(std::size_t(row));
    std::size_t at = 0;
    for (int shown = 0; at < line.size(); ++at)  // characters, not bytes, before it
        if ((static_cast<unsigned char>(line[at]) & 0xC0) != 0x80 && shown++ == col) break;
    std::size_t end = at + 1;
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    return line.substr(at, end - at);
}

}  // namespace

void PressKey(HWND dialog, ULONG id, UserKey key)
{
    if (Focus(dialog, id)) TypeOnTerminal(kKeys[int(key)]);
}

void TypeText(HWND dialog, ULONG id, const char* text)
{
    if (Focus(dialog, id)) TypeOnTerminal(text);
}

// A press and release of the left button on the control's first cell, as
// xterm reports them (SGR mode).
void Click(HWND dialog, ULONG id)
{
    PmProcessInput();  // the screen as it is now
    int col = 0, row = 0;
    if (!PmCellOf(WinWindowFromID(dialog, id), &col, &row)) return;
    const std::string where = std::to_string(col + 1) + ";" + std::to_string(row + 1);
    TypeOnTerminal("\033[<0;" + where + "M\033[<0;" + where + "m");
}

void RequestClose(HWND) { TypeOnTerminal(kF10); }

void MoveFocusRound(HWND dialog)
{
    const std::vector<ULONG> stops = TabOrder(dialog);  // itself once round with Tab
    ASSERT_GT(stops.size(), 1u);
    ASSERT_TRUE(Focus(dialog, stops[0]));
    for (std::size_t i = 1; i <= stops.size(); ++i) {
        TypeOnTerminal("\t");
        EXPECT_EQ(PmFocused(dialog), WinWindowFromID(dialog, stops[i % stops.size()])) << "stop " << i;
    }
}

namespace {

// Whether a row of the screen shows the text, after a redraw.
bool Shows(const std::string& text)
{
    PmProcessInput();
    for (const std::string& row : PmScreenRows())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

void OpenAndCloseList(HWND dialog, ULONG id)
{
    const HWND list = WinWindowFromID(dialog, id);
    const LONG count = LONG(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0));
    ASSERT_GT(count, 1) << "a list with items besides the one shown";
    char last[32] = "";
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(SHORT(count - 1), sizeof last), reinterpret_cast<MPARAM>(last));
    ASSERT_FALSE(Shows(last));
    ASSERT_TRUE(Focus(dialog, id));
    TypeOnTerminal(" ");
    ASSERT_TRUE(Shows(last)) << "the list is open";
    TypeOnTerminal("\033");
    EXPECT_FALSE(Shows(last)) << "and closed again";
}

bool FrameShown(HWND dialog) { return PmIsShown(dialog); }

// "[x]": the mark is the box's second cell.
bool ShownChecked(HWND dialog, ULONG id)
{
    PmProcessInput();
    int col = 0, row = 0;
    return PmCellOf(WinWindowFromID(dialog, id), &col, &row) && CharacterAt(col + 1, row) == "x";
}

// Tab from the control that has the focus first, once round.
std::vector<ULONG> TabOrder(HWND dialog)
{
    std::vector<ULONG> order;
    const HWND first = PmFocused(dialog);
    HWND focused = first;
    do {
        for (ULONG i = 0; i < FixtureDialog.itemCount; ++i)
            if (WinWindowFromID(dialog, FixtureDialog.items[i].id) == focused)
                order.push_back(FixtureDialog.items[i].id);
        TypeOnTerminal("\t");
        focused = PmFocused(dialog);
    } while (focused != first && order.size() <= FixtureDialog.itemCount);
    return order;
}
