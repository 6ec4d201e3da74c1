// The terminal: drawing every shown dialog, the status line, and the input
// loop that polls the terminal, the queue's wake-up pipe and the signals.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <iterator>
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

SCREEN* Screen = nullptr;
FILE* TerminalIn = nullptr;
FILE* TerminalOut = nullptr;
int TerminalFd = -1;  // PmUseTerminal's choice; -1 for standard input and output

constexpr int kCloseKey = KEY_F(10);
constexpr const char* kCloseHint = N_(" F10 Close ");
constexpr short kWindowColours = 1, kFocusColours = 2, kTitleColours = 3;

// The last line written to stderr, on the status line until the next key.
std::string StderrLine;

attr_t Colours(short pair) { return has_colors() ? COLOR_PAIR(pair) : A_NORMAL; }

// The start of a UTF-8 text that takes at most `columns`.
std::string Cut(const std::string& text, int columns) { return text.substr(0, ColumnPrefixBytes(text, columns)); }

// Puts a text that is already as shown (ShownText): nothing is escaped here.
void Put(int row, int col, const std::string& text, int columns, attr_t attributes)
{
    if (columns <= 0) return;
    attron(attributes);
    mvaddstr(row, col, Cut(text, columns).c_str());
    attroff(attributes);
}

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
    if (const Window* parent = Find(frame.parent); parent && parent->kind == Kind::Frame) {
        const CellRect base = ScreenCells(*parent);
        rect.col += base.col;
        rect.row += base.row;
    } else {
        rect.col = (COLS - rect.width) / 2;
        rect.row = (LINES - rect.height - 1) / 2;
    }
    rect.col = std::max(0, std::min(rect.col, COLS - rect.width));
    rect.row = std::max(0, std::min(rect.row, LINES - rect.height));
    return rect;
}

// The room the desktop's dialogs and the status line under them need.
CellRect NeededSize()
{
    CellRect needed;
    for (HWND hwnd : Frames())
        if (const Window* frame = Find(hwnd); frame->parent == HWND_DESKTOP && frame->shown) {
            needed.width = std::max(needed.width, frame->cells.width);
            needed.height = std::max(needed.height, frame->cells.height + 1);
        }
    return needed;
}

bool TooSmall()
{
    const CellRect needed = NeededSize();
    return COLS < needed.width || LINES < needed.height;
}

int SliderRow(const Window& slider)
{
    const int span = std::max(1, slider.increments - 1);
    const int fromHome = (slider.position * (slider.cells.height - 1) + span / 2) / span;
    return slider.style & SLS_HOMETOP ? fromHome : slider.cells.height - 1 - fromHome;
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
    case Kind::CheckBox:
        Put(row, col, CheckBoxText(control.text, control.checkState != 0), width, look);
        break;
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
        // Each character is escaped on its own, so the text before the
        // cursor, escaped, is where the cursor stands in the escaped text.
        std::string shown = ShownText(control.text);
        const int before = TextColumns(ShownText(control.text.substr(0, control.cursor)));
        const int skip = std::max(0, before - (width - 1));  // keeps the cursor in view
        shown = Cut(shown.substr(ColumnPrefixBytes(shown, skip)), width);
        shown.append(std::size_t(std::max(0, width - TextColumns(shown))), ' ');
        Put(row, col, shown, width, (control.enabled ? Colours(kFocusColours) : look) | A_UNDERLINE);
        if (focused) move(row, col + before - skip);
        break;
    }
    case Kind::Frame:
        break;
    }
}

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

void DrawStatusLine(HWND activeFrame)
{
    const Window* active = Find(activeFrame);
    const Window* control = active ? Find(active->focus) : nullptr;
    // Under the lowest of the desktop's dialogs.
    int row = 0;
    for (HWND hwnd : Frames())
        if (const Window* frame = Find(hwnd); frame->parent == HWND_DESKTOP && frame->shown)
            row = std::max(row, ScreenCells(*frame).bottom());
    row = std::min(row, LINES - 1);
    move(row, 0);
    clrtoeol();
    std::string line;
    if (!StderrLine.empty()) {
        line = ShownText(StderrLine);
    } else if (control) {
        const std::string value = ShownText(StatusValue(*control));
        line = ShownText(StatusName(*control));
        if (!value.empty()) line += "  " + value;
    }
    Put(row, (COLS - std::min(COLS, TextColumns(line))) / 2, line, COLS, A_BOLD);
}

// Everything, each time: the terminal library sends only what changed.
void Redraw()
{
    erase();
    curs_set(0);
    if (TooSmall()) {
        const CellRect needed = NeededSize();
        char line[160];
        std::snprintf(line, sizeof line, Translate(N_("Tarvik needs a %dx%d terminal (now %dx%d)")), needed.width,
                      needed.height, COLS, LINES);
        Put(0, 0, line, COLS, A_BOLD);
        refresh();
        return;
    }
    int cursorRow = -1, cursorCol = -1;
    const HWND active = ActiveFrame();
    for (HWND hwnd : Frames()) {
        const Window& frame = *Find(hwnd);
        if (!frame.shown) continue;
        DrawFrame(frame, hwnd == active);
        const Window* focus = Find(frame.focus);
        if (hwnd == active && focus && focus->kind == Kind::EntryField) getyx(stdscr, cursorRow, cursorCol);
    }
    DrawStatusLine(active);
    if (cursorRow >= 0) {
        move(cursorRow, cursorCol);
        curs_set(1);
    }
    refresh();
}

// The control under a cell of the active frame, open lists first.
Window* ControlAt(const Window& frame, int col, int row, int* localRow)
{
    for (HWND child : frame.children) {
        Window& control = *Find(child);
        if (control.kind == Kind::ComboBox && control.open && col >= control.cells.col &&
            col < control.cells.right() && row > control.cells.row && row <= control.cells.row + int(control.items.size())) {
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

void HandleMouse()
{
    MEVENT event;
    if (getmouse(&event) != OK) return;
    Window* frame = Find(ActiveFrame());
    if (!frame) return;
    const CellRect rect = ScreenCells(*frame);
    int localRow = 0;
    Window* control = ControlAt(*frame, event.x - rect.col, event.y - rect.row, &localRow);
    if (!control || !control->enabled || control->kind == Kind::Label) return;
    if (CanFocus(*control)) frame->focus = control->hwnd;
    if (event.bstate & (BUTTON4_PRESSED | BUTTON5_PRESSED)) {
        if (control->kind == Kind::Slider) ControlKey(*control, event.bstate & BUTTON4_PRESSED ? KEY_UP : KEY_DOWN, false);
    } else if (event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) {
        ControlClick(*control, event.x - rect.col - control->cells.col, localRow);
    }
}

void HandleKey(int key, bool isChar)
{
    if (!isChar && key == KEY_RESIZE) return;
    StderrLine.clear();  // seen
    if (!isChar && key == KEY_MOUSE) {
        if (!TooSmall()) HandleMouse();
        return;
    }
    const HWND active = ActiveFrame();
    Window* frame = Find(active);
    if (!frame) return;
    if (!isChar && key == kCloseKey) {
        WinPostMsg(active, WM_CLOSE, 0, 0);
        return;
    }
    if (TooSmall()) return;  // nothing acts unseen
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
    endwin();
    delscreen(Screen);
    Screen = nullptr;
    std::fclose(TerminalIn);
    std::fclose(TerminalOut);
    StopStderrRelay();  // what was said meanwhile, now on the restored terminal
    StderrLine.clear();
}

void RingDisplayBell()
{
    if (Screen) beep();
}

HWND ActiveFrame()
{
    HWND active = NULLHANDLE;
    bool modal = false;
    for (HWND hwnd : Frames()) {
        const Window& frame = *Find(hwnd);
        if (!frame.shown || (modal && !frame.modal)) continue;
        active = hwnd;
        modal = modal || frame.modal;
    }
    return active;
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
    const int index = at == stops.end() ? (direction > 0 ? 0 : count - 1)
                                        : (int(at - stops.begin()) + direction + count) % count;
    frame.focus = stops[std::size_t(index)];
}

void FixFocus(Window& frame)
{
    const Window* focus = Find(frame.focus);
    if (focus && CanFocus(*focus)) return;
    // Onwards from where the focus was, in tab order.
    const auto from = std::find(frame.children.begin(), frame.children.end(), frame.focus);
    const std::size_t start = from == frame.children.end() ? 0 : std::size_t(from - frame.children.begin());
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
        HandleKey(int(key), kind == OK);
    }
}

// Keys first: a line that comes with a key stays on the status line.
void ProcessPendingInputAndLines()
{
    ProcessPendingInput();
    TakeRelayedLine(&StderrLine);
}

void WaitForEvents()
{
    Redraw();
    pollfd fds[] = {{fileno(TerminalIn), POLLIN, 0}, {WakeFd(), POLLIN, 0}, {SignalFd(), POLLIN, 0},
                    {RelayedLinesFd(), POLLIN, 0}};
    if (poll(fds, std::size(fds), -1) < 0 && errno != EINTR) return;
    if (fds[2].revents & POLLIN) DrainSignals();
    if (fds[1].revents & POLLIN) DrainWakePipe();
    // Also after an interruption: a resized terminal is reported as a key.
    ProcessPendingInputAndLines();
}

}  // namespace pm

void PmUseTerminal(int fd) { pm::TerminalFd = fd; }

void PmProcessInput()
{
    pm::ProcessPendingInputAndLines();
    pm::Redraw();
}

bool PmWaitForStderrLine(int timeoutMs)
{
    pollfd lines{pm::RelayedLinesFd(), POLLIN, 0};
    if (lines.fd < 0 || poll(&lines, 1, timeoutMs) <= 0) return false;
    PmProcessInput();
    return true;
}

bool PmFocus(HWND control)
{
    const pm::Window* window = pm::Find(control);
    pm::Window* frame = window ? pm::Find(window->parent) : nullptr;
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
    if (!frame || window->kind == pm::Kind::Frame) return false;
    const CellRect on = pm::ScreenCells(*frame);
    *col = on.col + window->cells.col;
    *row = on.row + window->cells.row;
    return true;
}

std::vector<std::string> PmScreenRows()
{
    std::vector<std::string> rows;
    for (int row = 0; row < LINES; ++row) {
        std::wstring wide(std::size_t(COLS) + 1, L'\0');
        mvinnwstr(row, 0, wide.data(), COLS);
        std::string text(wide.size() * MB_LEN_MAX, '\0');
        const std::size_t bytes = std::wcstombs(text.data(), wide.c_str(), text.size());
        text.resize(bytes == std::size_t(-1) ? 0 : bytes);
        rows.push_back(text);
    }
    return rows;
}
