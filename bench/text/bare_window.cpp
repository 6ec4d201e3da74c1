// The yardstick for the text panel's start-up: a bare ncurses program that
// draws one framed window of the main window's size with a title, a few
// lines and a line under it, then waits for a key.

#include <curses.h>

#include <clocale>

int main()
{
    std::setlocale(LC_ALL, "");
    initscr();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    constexpr int kWidth = 79, kHeight = 17;
    WINDOW* window = newwin(kHeight, kWidth, 0, 0);
    box(window, 0, 0);
    mvwaddstr(window, 0, 30, " Bare window ");
    for (int row = 2; row < kHeight - 2; ++row) mvwprintw(window, row, 2, "Line %d", row);
    mvaddstr(kHeight, 30, "bare window ready");
    // One update, drawn top to bottom as the text panel's is.
    wnoutrefresh(stdscr);
    wnoutrefresh(window);
    doupdate();
    getch();
    delwin(window);
    endwin();
    return 0;
}
