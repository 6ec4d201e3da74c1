// The terminal: drawing every shown dialog, the status line, and the input
// loop that polls the terminal, the queue's wake-up pipe and the signals.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>
#include <poll.h>
#include <unistd.h>

#include "platform/text/escape.h"
#include "platform/window/curses/curses.h"
#include "platform/window/curses/internal.h"
#include "platform/window/curses/terminal_type.h"
#include "platform/window/translate.h"

// Last: it defines TRUE and FALSE as macros.
#include <curses.h>

namespace pm {
namespace {

// Null while the screen is closed; DisplayReady, CloseScreen and RingDisplayBell go by it. The two
// streams below own duplicated descriptors and live as long as the screen does.
SCREEN* Screen = nullptr;
FILE* TerminalIn = nullptr;
FILE* TerminalOut = nullptr;
int TerminalFd = -1;  // PmUseTerminal's choice; -1 for standard input and output

constexpr int kCloseKey = KEY_F(10);
constexpr const char* kCloseHint = N_(" F10 Close ");
constexpr short kWindowColours = 1, kFocusColours = 2, kTitleColours = 3;

// The distinct lines written to stderr since the last key, oldest first, on
// the status line until the next key: joined where they fit, else one after
// another, each for a few seconds. The oldest go past a few.
std::vector<std::string> StderrLines;
constexpr std::size_t kMaxStderrLines = 8;
constexpr int kLineTurnMs = 3000;
constexpr const char* kLineJoint = "  |  ";
std::size_t TurnShown = 0;  // which line shows, while they take turns
std::chrono::steady_clock::time_point TurnEnds;

void AddStderrLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        if (std::find(StderrLines.begin(), StderrLines.end(), line) != StderrLines.end()) continue;
        if (StderrLines.size() == kMaxStderrLines) StderrLines.erase(StderrLines.begin());
        StderrLines.push_back(line);
        TurnShown = StderrLines.size() - 1;  // the newest first
        TurnEnds = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineTurnMs);
    }
}

std::string JoinedStderrLines()
{
    std::string joined;
    for (const std::string& line : StderrLines) joined += (joined.empty() ? "" : kLineJoint) + ShownText(line);
    return joined;
}

bool LinesTakeTurns() { return StderrLines.size() > 1 && TextColumns(JoinedStderrLines()) > COLS; }

// "(2/3) tarvik: …" while the lines take turns, else all of them.
std::string StderrStatus()
{
    if (!LinesTakeTurns()) return JoinedStderrLines();
    if (const auto now = std::chrono::steady_clock::now(); now >= TurnEnds) {
        TurnShown = (TurnShown + 1) % StderrLines.size();
        TurnEnds = now + std::chrono::milliseconds(kLineTurnMs);
    }
    return "(" + std::to_string(TurnShown + 1) + "/" + std::to_string(StderrLines.size()) + ") " +
           ShownText(StderrLines[TurnShown]);
}

// How long the input loop may wait before the next line's turn; -1 for ever.
int MsToNextTurn()
{
    if (!LinesTakeTurns()) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(TurnEnds - std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count())) + 1;
}

// Without colours the three pairs look alike, so callers add bold, dim or reverse where a
// difference must still show.
attr_t Colours(short pair) { return has_colors() ? COLOR_PAIR(pair) : A_NORMAL; }

// The start of a UTF-8 text that takes at most `columns`.
std::string Cut(const std::string& text, int columns) { return text.substr(0, ColumnPrefixBytes(text, columns)); }

// Puts a text that is already as shown (ShownText): nothing is escaped here.
void Put(int row, int col, const std::string& text, int columns, attr_t attributes)
{
    // Callers pass widths such as width - 2 unchecked, so zero and negative counts end here.
    if (columns <= 0) return;
    attron(attributes);
    mvaddstr(row, col, Cut(text, columns).c_str());
    attroff(attributes);
}

// Draws the border cells and leaves the interior alone, so a group box drawn after its controls
// does not wipe them.
void Frame(const CellRect& rect, attr_t attributes)
{
    attron(attributes);
    const int right = rect.right() - 1, bottom = rect.bottom() - 1;
    mvhline(rect.row, rect.col + 1, ACS_HLINE, rect.width - 2);
    mvhline(bottom, rect.col + 1, ACS_HLINE, rect.width - 2);
    mvvline(rect.row + 1, rect.col, ACS_VLINE, rect.height - 2);
    mvvline(rect.row + 1, right, ACS_VLINE, rect.height - 2);
    mvaddch(rect.row, rect.col, ACS_ULCORNER);
    mvaddch(rect.row, right, ACS_URCORNER);
    mvaddch(bottom, rect.col, ACS_LLCORNER);
    mvaddch(bottom, right, ACS_LRCORNER);
    attroff(attributes);
}

// Where a frame lies on the terminal: a dialog of the desktop centred above
// the status line, any other on its parent, kept on the terminal.
CellRect ScreenCells(const Window& frame)
{
    CellRect rect = frame.cells;
    // Child dialogs are placed relative to their parent's final position, found by recursion up to
    // a frame whose parent is not a frame.
    if (const Window* parent = Find(frame.parent); parent && parent->kind == Kind::Frame) {
        const CellRect base = ScreenCells(*parent);
        rect.col += base.col;
        rect.row += base.row;
    } else {
        rect.col = (COLS - rect.width) / 2;
        // One row is set aside for the status line: a dialog of 60 by 15 on a terminal of 80 by 24
        // lands at column 10, row (24 - 15 - 1) / 2 = 4.
        rect.row = (LINES - rect.height - 1) / 2;
    }
    // The outer max wins when the frame is larger than the terminal, so its top left corner stays
    // in view.
    rect.col = std::max(0, std::min(rect.col, COLS - rect.width));
    rect.row = std::max(0, std::min(rect.row, LINES - rect.height));
    return rect;
}

// The room the desktop's dialogs and the status line under them need.
CellRect NeededSize(const std::vector<HWND>& frames)
{
    CellRect needed;
    for (HWND hwnd : frames)
        if (const Window* frame = Find(hwnd); frame->parent == HWND_DESKTOP && frame->shown) {
            needed.width = std::max(needed.width, frame->cells.width);
            needed.height = std::max(needed.height, frame->cells.height + 1);
        }
    return needed;
}

bool TooSmall(const std::vector<HWND>& frames)
{
    const CellRect needed = NeededSize(frames);
    return COLS < needed.width || LINES < needed.height;
}

// The topmost modal frame shown, else the topmost shown.
HWND ActiveOf(const std::vector<HWND>& frames)
{
    HWND active = NULLHANDLE;
    bool modal = false;
    for (HWND hwnd : frames) {
        const Window& frame = *Find(hwnd);
        if (!frame.shown || (modal && !frame.modal)) continue;
        active = hwnd;
        modal = modal || frame.modal;
    }
    return active;
}

int SliderRow(const Window& slider)
{
    // At least 1, so a slider with a single increment does not divide by zero.
    const int span = std::max(1, slider.increments - 1);
    // Rounds to the nearest row: position 3 of 11 increments on 5 rows gives (3 * 4 + 5) / 10 = 1
    // from home, which is row 1 with home at the top and row 3 with home at the bottom.
    const int fromHome = (slider.position * (slider.cells.height - 1) + span / 2) / span;
    return slider.style & SLS_HOMETOP ? fromHome : slider.cells.height - 1 - fromHome;
}

// Columns of an entry field's text before its cursor, and how many of its
// first columns are scrolled out of view to keep the cursor in it. Each
// character is escaped on its own, so the text before the cursor, escaped,
// is where the cursor stands in the escaped text.
void EntryScroll(const Window& field, int* before, int* skip)
{
    *before = TextColumns(ShownText(field.text.substr(0, field.cursor)));
    *skip = std::max(0, *before - (field.cells.width - 1));
}

void DrawControl(const Window& control, const CellRect& frame, bool focused)
{
    const int row = frame.row + control.cells.row, col = frame.col + control.cells.col;
    const int width = control.cells.width;
    attr_t look = Colours(kWindowColours);
    if (!control.enabled) look |= A_DIM;
    if (focused) look = Colours(kFocusColours) | A_REVERSE * !has_colors();
    switch (control.kind) {
    case Kind::GroupBox: {
        const CellRect box{col, row, width, control.cells.height};
        Frame(box, Colours(kWindowColours) | (control.enabled ? A_NORMAL : A_DIM));
        if (!control.text.empty())
            Put(row, col + 1, " " + ShownText(control.text) + " ", width - 2, Colours(kTitleColours) | A_BOLD);
        break;
    }
    case Kind::Label: {
        const std::string text = ShownText(control.text);
        const CellRect shown = AlignedText(control.area, control.style, TextColumns(text));
        Put(frame.row + shown.row, frame.col + std::max(0, shown.col), text, shown.width, look);
        break;
    }
    case Kind::CheckBox: Put(row, col, CheckBoxText(control.text, control.checkState != 0), width, look); break;
    case Kind::PushButton: {
        std::string shown = ButtonText(control.text);
        const bool isDefault = Find(control.parent)->defaultButton == control.hwnd;
        if (isDefault) shown = "<" + shown.substr(1, shown.size() - 2) + ">";
        Put(row, col, shown, width, look | (isDefault ? A_BOLD : A_NORMAL));
        break;
    }
    case Kind::Slider:
        attron(look);
        mvvline(row, col, ACS_VLINE, control.cells.height);
        mvaddch(row + SliderRow(control), col, ACS_CKBOARD | A_REVERSE);
        attroff(look);
        break;
    case Kind::ComboBox: {
        std::string shown = Cut(ShownText(WindowText(control)), width - 2);
        shown.append(std::size_t(std::max(0, width - 2 - TextColumns(shown))), ' ');
        Put(row, col, shown + " v", width, look | A_UNDERLINE);
        break;
    }
    case Kind::EntryField: {
        std::string shown = ShownText(control.text);
        int before = 0, skip = 0;
        EntryScroll(control, &before, &skip);
        shown = Cut(shown.substr(ColumnPrefixBytes(shown, skip)), width);
        shown.append(std::size_t(std::max(0, width - TextColumns(shown))), ' ');
        Put(row, col, shown, width, (control.enabled ? Colours(kFocusColours) : look) | A_UNDERLINE);
        break;
    }
    case Kind::Frame: break;
    }
}

// The items lie on the rows right below the closed line, item 0 on the first. They are padded to
// the full width so that nothing beneath shows through; ControlAt counts on the same placing.
void DrawOpenList(const Window& list, const CellRect& frame)
{
    const int col = frame.col + list.cells.col;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        std::string item = Cut(ShownText(list.items[i]), list.cells.width);
        item.append(std::size_t(std::max(0, list.cells.width - TextColumns(item))), ' ');
        Put(frame.row + list.cells.row + 1 + int(i), col, item, list.cells.width,
            int(i) == list.highlighted ? Colours(kFocusColours) | A_REVERSE : Colours(kTitleColours) | A_REVERSE);
    }
}

void DrawFrame(const Window& frame, bool active)
{
    const CellRect rect = ScreenCells(frame);
    attron(Colours(kWindowColours));
    for (int row = rect.row; row < rect.bottom(); ++row) mvhline(row, rect.col, ' ', rect.width);
    attroff(Colours(kWindowColours));
    Frame(rect, Colours(kWindowColours) | A_BOLD);
    const char* closeHint = Translate(kCloseHint);
    const int hint = TextColumns(closeHint);
    const std::string title = " " + ShownText(frame.text) + " ";
    // Centred on the frame where the close key's hint leaves room, else left of it.
    const int room = rect.width - hint - 3;
    const int titleColumns = std::min(TextColumns(title), room);
    const int titleCol = std::min((rect.width - titleColumns) / 2, 1 + room - titleColumns);
    Put(rect.row, rect.col + titleCol, title, titleColumns, Colours(kTitleColours) | A_BOLD);
    Put(rect.row, rect.right() - hint - 1, closeHint, hint, Colours(kWindowColours));

    const Window* open = nullptr;
    for (HWND child : frame.children) {
        const Window& control = *Find(child);
        if (!control.visible) continue;
        DrawControl(control, rect, active && child == frame.focus);
        if (control.kind == Kind::ComboBox && control.open) open = &control;
    }
    if (open) DrawOpenList(*open, rect);
}

void DrawStatusLine(HWND activeFrame, const std::vector<HWND>& frames)
{
    const Window* active = Find(activeFrame);
    const Window* control = active ? Find(active->focus) : nullptr;
    // Under the lowest of the desktop's dialogs.
    int row = 0;
    for (HWND hwnd : frames)
        if (const Window* frame = Find(hwnd); frame->parent == HWND_DESKTOP && frame->shown)
            row = std::max(row, ScreenCells(*frame).bottom());
    row = std::min(row, LINES - 1);
    move(row, 0);
    clrtoeol();
    std::string line;
    if (!StderrLines.empty()) {
        line = StderrStatus();
    } else if (control) {
        const std::string value = ShownText(StatusValue(*control));
        line = ShownText(StatusName(*control));
        if (!value.empty()) line += "  " + value;
    }
    Put(row, (COLS - std::min(COLS, TextColumns(line))) / 2, line, COLS, A_BOLD);
}

// What a control showed when it was last drawn.
struct ControlLook {
    HWND hwnd = NULLHANDLE;
    CellRect cells, area;
    bool visible = false, enabled = false, focused = false, isDefault = false;
    bool open = false;    // a list's, which lies over the controls under it
    bool spills = false;  // a label's text wider than its line: it lies over what is beside it
    ULONG checkState = 0;
    int position = 0;
    std::size_t cursor = 0;
    std::string text;  // a list's: its selection
};

template <typename Field, typename Value>
void Note(Field& field, const Value& value, bool* changed)
{
    if (field == value) return;
    field = value;
    *changed = true;
}

// Brings the look up to date; returns whether it changed. *inPlace is
// cleared where that cannot be redrawn where it lies: a control moved,
// shown or hidden, a list opened or closed, a group box, or a label that
// spills.
bool Update(ControlLook& look, const Window& control, bool focused, bool* inPlace)
{
    bool changed = false, placed = false;
    Note(look.hwnd, control.hwnd, &placed);
    Note(look.cells, control.cells, &placed);
    Note(look.area, control.area, &placed);
    Note(look.visible, control.visible, &placed);
    Note(look.open, control.open, &placed);
    Note(look.enabled, control.enabled, &changed);
    Note(look.focused, focused, &changed);
    Note(look.isDefault, Find(control.parent)->defaultButton == control.hwnd, &changed);
    Note(look.checkState, control.checkState, &changed);
    Note(look.position, control.position, &changed);
    Note(look.cursor, control.cursor, &changed);
    bool retold = false;
    if (control.kind == Kind::ComboBox)
        Note(look.text, WindowText(control), &retold);
    else
        Note(look.text, control.text, &retold);
    const bool spilled = look.spills;
    if (retold && control.kind == Kind::Label) {
        const CellRect shown = AlignedText(control.area, control.style, TextColumns(ShownText(control.text)));
        look.spills = shown.col < control.area.col || shown.right() > control.area.right();
    }
    changed = changed || placed || retold;
    if (placed || (changed && (control.kind == Kind::GroupBox || spilled || look.spills))) *inPlace = false;
    return changed;
}

// What a frame showed when it was last drawn.
struct FrameLook {
    HWND hwnd = NULLHANDLE;
    CellRect rect;
    bool active = false;
    std::string title;
    std::vector<ControlLook> controls;  // its children, in order
};

// The screen as last drawn: a pass redraws in place only the controls whose
// look changed, which spares the terminal library comparing every line.
struct DrawnScreen {
    int columns = 0, lines = 0;
    std::vector<FrameLook> frames;       // the shown ones, bottom first
    std::vector<const Window*> changed;  // this pass's, on the top frame
};
DrawnScreen Drawn;

// Brings the frame's look up to date, noting in Drawn.changed each control
// to redraw in place; returns false where the whole screen must be redrawn.
bool Update(FrameLook& look, const Window& frame, bool active, bool top)
{
    bool same = true;
    bool frameChanged = false;
    Note(look.hwnd, frame.hwnd, &frameChanged);
    Note(look.rect, ScreenCells(frame), &frameChanged);
    Note(look.active, active, &frameChanged);
    Note(look.title, frame.text, &frameChanged);
    if (look.controls.size() != frame.children.size()) {
        look.controls.resize(frame.children.size());
        frameChanged = true;
    }
    for (std::size_t at = 0; at < frame.children.size(); ++at) {
        const Window& control = *Find(frame.children[at]);
        // An open list lies over the controls under it.
        if (control.kind == Kind::ComboBox && control.open && control.visible) same = false;
        bool inPlace = true;
        if (!Update(look.controls[at], control, active && control.hwnd == frame.focus, &inPlace)) continue;
        if (!inPlace || !top) same = false;  // a frame over it would be drawn over
        if (control.visible) Drawn.changed.push_back(&control);
    }
    return same && !frameChanged;
}

// Blanks a control's cells (a label's line too) in the frame's colours.
// Only a label's text goes past its cells: another control's template
// rectangle may reach over the frame's border, which stays.
void Blank(const Window& control, const CellRect& frame)
{
    attron(Colours(kWindowColours));
    for (const CellRect& rect : {control.cells, control.kind == Kind::Label ? control.area : control.cells})
        for (int row = rect.row; row < rect.bottom(); ++row)
            if (rect.width > 0) mvhline(frame.row + row, frame.col + rect.col, ' ', rect.width);
    attroff(Colours(kWindowColours));
}

void Redraw()
{
    curs_set(0);
    const std::vector<HWND> frames = Frames();  // each call walks every window
    if (TooSmall(frames)) {
        erase();
        Drawn = {};
        const CellRect needed = NeededSize(frames);
        char line[160];
        std::snprintf(line, sizeof line, Translate(N_("Tarvik needs a %dx%d terminal (now %dx%d)")), needed.width,
                      needed.height, COLS, LINES);
        Put(0, 0, line, COLS, A_BOLD);
        refresh();
        return;
    }
    const HWND active = ActiveOf(frames);
    std::vector<const Window*> shown;
    for (HWND hwnd : frames)
        if (const Window* frame = Find(hwnd); frame->shown) shown.push_back(frame);
    bool inPlace = Drawn.columns == COLS && Drawn.lines == LINES && Drawn.frames.size() == shown.size();
    Drawn.columns = COLS;
    Drawn.lines = LINES;
    Drawn.frames.resize(shown.size());
    Drawn.changed.clear();
    for (std::size_t at = 0; at < shown.size(); ++at)
        if (!Update(Drawn.frames[at], *shown[at], shown[at]->hwnd == active, at + 1 == shown.size())) inPlace = false;

    if (inPlace && !shown.empty()) {
        const CellRect rect = Drawn.frames.back().rect;
        for (const Window* control : Drawn.changed) {
            Blank(*control, rect);
            DrawControl(*control, rect, control->hwnd == shown.back()->focus && shown.back()->hwnd == active);
        }
    } else {
        erase();
        for (const Window* frame : shown) DrawFrame(*frame, frame->hwnd == active);
    }
    DrawStatusLine(active, frames);
    // The cursor stands in the focused entry field of the active frame, if any.
    const Window* frame = Find(active);
    const Window* focus = frame && frame->shown ? Find(frame->focus) : nullptr;
    if (focus && focus->kind == Kind::EntryField) {
        int before = 0, skip = 0;
        EntryScroll(*focus, &before, &skip);
        const CellRect rect = ScreenCells(*frame);
        move(rect.row + focus->cells.row, rect.col + focus->cells.col + before - skip);
        curs_set(1);
    }
    refresh();
}

// The control under a cell of the active frame, open lists first.
Window* ControlAt(const Window& frame, int col, int row, int* localRow)
{
    for (HWND child : frame.children) {
        Window& control = *Find(child);
        if (control.kind == Kind::ComboBox && control.open && col >= control.cells.col && col < control.cells.right() &&
            row > control.cells.row && row <= control.cells.row + int(control.items.size())) {
            *localRow = row - control.cells.row;
            return &control;
        }
    }
    for (HWND child : frame.children) {
        Window& control = *Find(child);
        if (control.visible && control.kind != Kind::GroupBox && control.cells.contains(col, row)) {
            *localRow = row - control.cells.row;
            return &control;
        }
    }
    return nullptr;
}

void HandleMouse(HWND active)
{
    MEVENT event;
    if (getmouse(&event) != OK) return;
    Window* frame = Find(active);
    if (!frame) return;
    const CellRect rect = ScreenCells(*frame);
    int localRow = 0;
    Window* control = ControlAt(*frame, event.x - rect.col, event.y - rect.row, &localRow);
    if (!control || !control->enabled || control->kind == Kind::Label) return;
    if (CanFocus(*control)) frame->focus = control->hwnd;
    if (event.bstate & (BUTTON4_PRESSED | BUTTON5_PRESSED)) {
        if (control->kind == Kind::Slider)
            ControlKey(*control, event.bstate & BUTTON4_PRESSED ? KEY_UP : KEY_DOWN, false);
    } else if (event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) {
        ControlClick(*control, event.x - rect.col - control->cells.col, localRow);
    }
}

void HandleKey(int key, bool isChar)
{
    if (!isChar && key == KEY_RESIZE) return;
    StderrLines.clear();                        // seen
    const std::vector<HWND> frames = Frames();  // each call walks every window
    const HWND active = ActiveOf(frames);
    if (!isChar && key == KEY_MOUSE) {
        if (!TooSmall(frames)) HandleMouse(active);
        return;
    }
    Window* frame = Find(active);
    if (!frame) return;
    if (!isChar && key == kCloseKey) {
        WinPostMsg(active, WM_CLOSE, 0, 0);
        return;
    }
    if (TooSmall(frames)) return;  // nothing acts unseen
    Window* control = Find(frame->focus);
    if (control && control->enabled && ControlKey(*control, key, isChar)) return;
    if (key == '\t' || (!isChar && key == KEY_BTAB)) {
        FocusNext(*frame, key == '\t' ? 1 : -1);
    } else if (isChar && key == kEscape) {
        PostCancel(active);
    } else if (key == '\n' || key == '\r' || (!isChar && key == KEY_ENTER)) {
        PressDefaultButton(*frame);
    }
}

}  // namespace

bool DisplayReady() { return Screen != nullptr; }

bool OpenScreen()
{
    UseUserLocale(ConsoleLacksGlyphs());
    const int in = TerminalFd >= 0 ? dup(TerminalFd) : dup(STDIN_FILENO);
    const int out = TerminalFd >= 0 ? dup(TerminalFd) : dup(STDOUT_FILENO);
    if (!isatty(in) || !isatty(out)) {
        std::fprintf(stderr, "tarvik: the text panel needs a terminal\n");
        close(in);
        close(out);
        return false;
    }
    TerminalIn = fdopen(in, "r");
    TerminalOut = fdopen(out, "w");
    const TerminalType type = CheckTerminalType(out);
    if (type == TerminalType::Usable) Screen = newterm(nullptr, TerminalOut, TerminalIn);
    if (!Screen) {
        const char* term = std::getenv("TERM");
        std::fprintf(stderr, "tarvik: cannot use the terminal type %s%s\n",
                     term && *term ? Escaped(term).c_str() : "(TERM is not set)",
                     type == TerminalType::CannotPlaceCursor ? ": it cannot place the cursor" : "");
        std::fclose(TerminalIn);
        std::fclose(TerminalOut);
        return false;
    }
    set_term(Screen);
    cbreak();  // Ctrl+C still raises SIGINT, which closes as a close request does
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED | BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
    mouseinterval(0);
    if (has_colors()) {
        start_color();
        init_pair(kWindowColours, COLOR_WHITE, COLOR_BLUE);
        init_pair(kFocusColours, COLOR_BLACK, COLOR_CYAN);
        init_pair(kTitleColours, COLOR_YELLOW, COLOR_BLUE);
    }
    StartStderrRelay();
    return true;
}

void CloseScreen()
{
    if (!Screen) return;
    Drawn = {};
    endwin();
    delscreen(Screen);
    Screen = nullptr;
    std::fclose(TerminalIn);
    std::fclose(TerminalOut);
    StopStderrRelay();  // what was said meanwhile, now on the restored terminal
    StderrLines.clear();
}

void RingDisplayBell()
{
    if (Screen) beep();
}

void FocusNext(Window& frame, int direction)
{
    std::vector<HWND> stops;
    for (HWND child : frame.children)
        if (CanFocus(*Find(child))) stops.push_back(child);
    if (stops.empty()) {
        frame.focus = NULLHANDLE;
        return;
    }
    const auto at = std::find(stops.begin(), stops.end(), frame.focus);
    const int count = int(stops.size());
    const int index =
        at == stops.end() ? (direction > 0 ? 0 : count - 1) : (int(at - stops.begin()) + direction + count) % count;
    frame.focus = stops[std::size_t(index)];
}

// Leaves a focus that is still usable alone; otherwise it picks the next control that can take it,
// or none.
void FixFocus(Window& frame)
{
    const Window* focus = Find(frame.focus);
    if (focus && CanFocus(*focus)) return;
    // Onwards from where the focus was, in tab order.
    const auto from = std::find(frame.children.begin(), frame.children.end(), frame.focus);
    const std::size_t start = from == frame.children.end() ? 0 : std::size_t(from - frame.children.begin());
    // Wraps round once: with 5 children and the old focus at index 3 the order is 3, 4, 0, 1, 2.
    // Without children the loop does not run, so there is no remainder by zero.
    for (std::size_t i = 0; i < frame.children.size(); ++i) {
        const HWND candidate = frame.children[(start + i) % frame.children.size()];
        if (CanFocus(*Find(candidate))) {
            frame.focus = candidate;
            return;
        }
    }
    frame.focus = NULLHANDLE;
}

void ProcessPendingInput()
{
    for (;;) {
        wint_t key;
        const int kind = get_wch(&key);
        if (kind == ERR) break;
        // OK means a character and KEY_CODE_YES a function key, which is the distinction HandleKey
        // relies on.
        HandleKey(int(key), kind == OK);
    }
}

// Keys first: a line that comes with a key stays on the status line.
void ProcessPendingInputAndLines()
{
    ProcessPendingInput();
    std::vector<std::string> lines;
    TakeRelayedLines(&lines);
    AddStderrLines(lines);
}

void WaitForEvents()
{
    Redraw();
    const int turn = MsToNextTurn();
    pollfd fds[] = {
        {fileno(TerminalIn), POLLIN, 0}, {WakeFd(), POLLIN, 0}, {SignalFd(), POLLIN, 0}, {RelayedLinesFd(), POLLIN, 0}};
    if (poll(fds, std::size(fds), turn) < 0 && errno != EINTR) return;
    if (fds[2].revents & POLLIN) DrainSignals();
    if (fds[1].revents & POLLIN) DrainWakePipe();
    // Also after an interruption: a resized terminal is reported as a key.
    ProcessPendingInputAndLines();
}

}  // namespace pm

// Just stores the descriptor; OpenScreen reads it, so it must be set before the screen opens.
void PmUseTerminal(int fd) { pm::TerminalFd = fd; }

// One round of the input loop without the wait.
void PmProcessInput()
{
    pm::ProcessPendingInputAndLines();
    pm::Redraw();
}

bool PmWaitForStderrLine(int timeoutMs)
{
    pollfd lines{pm::RelayedLinesFd(), POLLIN, 0};
    // Without a relay poll would skip the descriptor and sit out the whole timeout, hence the test
    // for a negative one.
    if (lines.fd < 0 || poll(&lines, 1, timeoutMs) <= 0) return false;
    PmProcessInput();
    // Says that the pipe became ready, which may also mean part of a line or the relay's end.
    return true;
}

bool PmFocus(HWND control)
{
    const pm::Window* window = pm::Find(control);
    pm::Window* frame = window ? pm::Find(window->parent) : nullptr;
    // Refuses an unknown handle, a control without a live parent and one that cannot take the
    // focus. The change shows at the next Redraw.
    if (!frame || !pm::CanFocus(*window)) return false;
    frame->focus = control;
    return true;
}

HWND PmFocused(HWND frame)
{
    const pm::Window* window = pm::Find(frame);
    return window ? window->focus : NULLHANDLE;
}

bool PmIsShown(HWND frame)
{
    const pm::Window* window = pm::Find(frame);
    return window && window->shown;
}

bool PmCellOf(HWND control, int* col, int* row)
{
    const pm::Window* window = pm::Find(control);
    const pm::Window* frame = window ? pm::Find(window->parent) : nullptr;
    // A frame is refused because its cells are not simply an offset within its parent; ScreenCells
    // places it. On false, col and row are left untouched.
    if (!frame || window->kind == pm::Kind::Frame) return false;
    const CellRect on = pm::ScreenCells(*frame);
    *col = on.col + window->cells.col;
    *row = on.row + window->cells.row;
    return true;
}

// Reads back what curses holds for its standard window, one UTF-8 string per terminal row in a
// UTF-8 locale.
std::vector<std::string> PmScreenRows()
{
    std::vector<std::string> rows;
    for (int row = 0; row < LINES; ++row) {
        std::wstring wide(std::size_t(COLS) + 1, L'\0');
        mvinnwstr(row, 0, wide.data(), COLS);
        // Room for the longest encoding of every wide character, so the conversion cannot run out
        // of space.
        std::string text(wide.size() * MB_LEN_MAX, '\0');
        const std::size_t bytes = std::wcstombs(text.data(), wide.c_str(), text.size());
        // A row that cannot be converted becomes an empty string instead of being left out, so an
        // index in the result is still the row number.
        text.resize(bytes == std::size_t(-1) ? 0 : bytes);
        rows.push_back(text);
    }
    return rows;
}
