/*
 * Turns dialog templates, measured in units with y counted up from the bottom, into rectangles of
 * terminal cells with row 0 at the top, and measures text in columns. LayOutItems places the group
 * boxes first, then fits the other items into the smallest box around their middle. Labels and
 * buttons take the width of the text they show, so the template must already carry the translated
 * texts. Measuring and cutting text share one rule for a character's width, so they agree with
 * each other. Nothing is kept between calls.
 */
#include "platform/window/curses/layout.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "platform/text/escape.h"
#include "platform/text/utf8.h"

namespace {

constexpr ULONG kTypeMask = 0x00FF;
constexpr int kUnitsAcross = 4;
constexpr int kUnitsDown = 8;

// Rounds to the nearest cell, halves upwards for positive values: 6 units are 1.5 cells and give
// 2.
int Across(int units) { return int(std::lround(double(units) / kUnitsAcross)); }
int Down(int units) { return int(std::lround(double(units) / kUnitsDown)); }

bool IsGroupBox(const DLGITEM& item) { return item.cls == WC_STATIC && (item.style & kTypeMask) == SS_GROUPBOX; }

bool IsCheckBox(const DLGITEM& item) { return item.cls == WC_BUTTON && (item.style & kTypeMask) == BS_AUTOCHECKBOX; }

// The row a line of `cy` units at `y` sits on: the one its middle falls in,
// a middle on a cell boundary counting to the cell above it.
int MiddleRow(int y, int cy, int parentCy) { return (2 * parentCy - 2 * y - cy - 1) / (2 * kUnitsDown); }

// Width in cells of what a single-line control shows.
int ContentColumns(const DLGITEM& item, const CellRect& rect)
{
    const std::string text = item.text ? item.text : "";
    switch (item.cls) {
    // Measured unchecked, which is enough: both marks are three cells wide, so toggling does not
    // change the width.
    case WC_BUTTON: return TextColumns(IsCheckBox(item) ? CheckBoxText(text, false) : ButtonText(text));
    case WC_STATIC: return TextColumns(ShownText(text));
    default: return rect.width;
    }
}

CellRect SingleLine(const DLGITEM& item, int parentCy)
{
    CellRect rect = UnitsToCells(item.x, item.y, item.cx, item.cy, parentCy);
    // A drop-down list's rectangle takes in the open list; closed, it is the top line.
    const int lineY = item.cls == WC_COMBOBOX ? item.y + item.cy - kUnitsDown : item.y;
    const int lineCy = item.cls == WC_COMBOBOX ? kUnitsDown : item.cy;
    // Replaces the row found by rounding edges, which can be one off for a line between two rows.
    // In a dialog 48 high, an item at y 28 and 8 high rounds to row 2, but its middle gives (96 -
    // 56 - 8 - 1) / 16 = 1.
    rect.row = MiddleRow(lineY, lineCy, parentCy);
    rect.height = 1;
    const int needed = ContentColumns(item, rect);
    if (item.cls == WC_STATIC) {
        rect = AlignedText(rect, item.style, needed);
    } else if (item.cls == WC_BUTTON) {
        rect.width = needed;
        // Centres the button in its template width: 32 units are 8 cells, so the 6 cells of "[ OK
        // ]" start one cell in. A button wider than its template keeps its left edge and grows to
        // the right.
        if (!IsCheckBox(item)) rect.col = std::max(rect.col, rect.col + (Across(item.cx) - needed) / 2);
    }
    // An empty label still gets one cell.
    rect.width = std::max(rect.width, 1);
    return rect;
}

CellRect SliderCells(const DLGITEM& item, int parentCy)
{
    CellRect rect = UnitsToCells(item.x, item.y, item.cx, item.cy, parentCy);
    // The column that holds the middle of the slider: x 10 and width 16 give 36 / 8 = 4.
    rect.col = (2 * item.x + item.cx) / (2 * kUnitsAcross);
    rect.width = 1;
    if (!(item.style & SLS_VERTICAL)) {
        rect.col = Across(item.x);
        rect.width = std::max(1, Across(item.cx));
        rect.row = MiddleRow(item.y, item.cy, parentCy);
        rect.height = 1;
    }
    return rect;
}

// Moves the rectangle inside the box's frame line, and cuts it to fit.
CellRect Inside(CellRect rect, const CellRect& box)
{
    const CellRect inner{box.col + 1, box.row + 1, std::max(0, box.width - 2), std::max(0, box.height - 2)};
    // The size is cut before the position is clamped; otherwise the upper bound for clamp could
    // fall below the lower one.
    rect.width = std::min(rect.width, inner.width);
    rect.height = std::min(rect.height, inner.height);
    rect.col = std::clamp(rect.col, inner.col, inner.right() - rect.width);
    rect.row = std::clamp(rect.row, inner.row, inner.bottom() - rect.height);
    return rect;
}

}  // namespace

CellRect UnitsToCells(int x, int y, int cx, int cy, int parentCy)
{
    // Edges are rounded, not sizes, so that neighbours meet.
    const int left = Across(x);
    // Flips the vertical axis: the top edge in cells comes from the distance between the parent's
    // top and the item's top.
    const int top = Down(parentCy - y - cy);
    return {left, top, std::max(1, Across(x + cx) - left), std::max(1, Down(parentCy - y) - top)};
}

// Places text of the given width in the area, on the left when neither flag is set; centring wins
// over right alignment. Text wider than the area sticks out: 8 columns centred in 4 start 2 cells
// before it.
CellRect AlignedText(const CellRect& area, ULONG style, int columns)
{
    CellRect rect = area;
    if (style & DT_CENTER)
        rect.col += (area.width - columns) / 2;
    else if (style & DT_RIGHT)
        rect.col = area.right() - columns;
    rect.width = columns;
    return rect;
}

// The result has the same order as the template's items, so callers can pair them by index.
std::vector<CellRect> LayOutItems(const DLGTEMPLATE& dialog)
{
    std::vector<CellRect> cells(dialog.itemCount);
    std::vector<CellRect> boxes;
    // A pass of its own, so that a box also holds items that come before it in the template.
    for (ULONG i = 0; i < dialog.itemCount; ++i) {
        const DLGITEM& item = dialog.items[i];
        if (!IsGroupBox(item)) continue;
        cells[i] = UnitsToCells(item.x, item.y, item.cx, item.cy, dialog.cy);
        boxes.push_back(cells[i]);
    }
    for (ULONG i = 0; i < dialog.itemCount; ++i) {
        const DLGITEM& item = dialog.items[i];
        if (IsGroupBox(item)) continue;
        const bool multiLine = item.cls == WC_SLIDER && (item.style & SLS_VERTICAL);
        CellRect rect = multiLine ? SliderCells(item, dialog.cy) : SingleLine(item, dialog.cy);
        // The innermost box that holds the control's middle keeps it inside.
        const CellRect middle{rect.col + rect.width / 2, rect.row + rect.height / 2, 1, 1};
        const CellRect* holder = nullptr;
        // The smallest area wins, and of equal boxes the first.
        for (const CellRect& box : boxes)
            if (box.contains(middle.col, middle.row) &&
                (!holder || box.width * box.height < holder->width * holder->height))
                holder = &box;
        cells[i] = holder ? Inside(rect, *holder) : rect;
    }
    return cells;
}

bool OnFrameLine(const CellRect& box, int col, int row)
{
    // The contains test is needed because a cell far below the box can share its column.
    return box.contains(col, row) &&
           (col == box.col || col == box.right() - 1 || row == box.row || row == box.bottom() - 1);
}

namespace {

// Cells of the character of `bytes` at `at`: two for an East Asian wide one
// (by wcwidth in the user's locale), else one, as a malformed byte is.
int CharacterCells(const std::string& text, std::size_t at, std::size_t bytes)
{
    constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = static_cast<unsigned char>(text[at]) & kLeadBits[bytes];
    // Six bits from each continuation byte are appended below the bits of the lead byte.
    for (std::size_t i = 1; i < bytes; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return bytes > 1 && wcwidth(static_cast<wchar_t>(code)) == 2 ? 2 : 1;
}

}  // namespace

int TextColumns(const std::string& text)
{
    int cells = 0;
    // The loop ends on the length 0 that Utf8CharacterBytes gives at the end of the text.
    for (std::size_t at = 0, bytes; (bytes = Utf8CharacterBytes(text, at)) != 0; at += bytes)
        cells += CharacterCells(text, at, bytes);
    return cells;
}

// Bytes of the longest beginning that fits, without splitting a character: of two wide three-byte
// characters, 3 columns hold the first, so the result is 3.
std::size_t ColumnPrefixBytes(const std::string& text, int columns)
{
    std::size_t at = 0;
    for (std::size_t bytes; (bytes = Utf8CharacterBytes(text, at)) != 0; at += bytes) {
        columns -= CharacterCells(text, at, bytes);
        if (columns < 0) break;
    }
    return at;
}

std::string ShownText(const std::string& text) { return Escaped(text); }

// An empty text leaves the bare mark, without a trailing space.
std::string CheckBoxText(const std::string& text, bool checked)
{
    std::string shown = checked ? "[x]" : "[ ]";
    if (!text.empty()) shown += " " + ShownText(text);
    return shown;
}

std::string ButtonText(const std::string& text) { return "[ " + ShownText(text) + " ]"; }
