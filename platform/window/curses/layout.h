#pragma once

// Dialog units to character cells: a cell is four units across and eight
// down, so a template lays out on a terminal as it does in pixels.

#include <string>
#include <vector>

#include "platform/window/pm.h"

struct CellRect {
    int col = 0, row = 0, width = 0, height = 0;  // row 0 at the top
    int right() const { return col + width; }
    int bottom() const { return row + height; }
    bool contains(int c, int r) const { return c >= col && c < right() && r >= row && r < bottom(); }
    bool operator==(const CellRect&) const = default;
};

// A template rectangle in cells within a parent `parentCy` units high.
CellRect UnitsToCells(int x, int y, int cx, int cy, int parentCy);

// The cells one item of a dialog draws on. Single-line controls take the row
// their middle lies on and the width their text needs; a slider is one
// column at its middle; a group box is the frame line around its rectangle.
// A control lying in a group box is moved inside its frame line and cut to
// its width.
std::vector<CellRect> LayOutItems(const DLGTEMPLATE& dialog);
// The cells a group box's frame line passes through, for the layout test.
bool OnFrameLine(const CellRect& box, int col, int row);

// Where a text of `columns` lies in a label's area, by the label's DT_ style:
// as wide as it is, keeping its aligned edge.
CellRect AlignedText(const CellRect& area, ULONG style, int columns);

// A text as the terminal shows it: control bytes escaped (\n, \xHH), so that
// a name from outside can neither move the cursor nor break a frame's line.
std::string ShownText(const std::string& text);
// Columns a UTF-8 text takes on the terminal: one per character, two for an
// East Asian wide one.
int TextColumns(const std::string& text);
// Bytes of the longest start of a UTF-8 text that takes at most `columns`.
std::size_t ColumnPrefixBytes(const std::string& text, int columns);
// The text as the control shows it, escaped: check boxes get their box,
// buttons their brackets.
std::string CheckBoxText(const std::string& text, bool checked);
std::string ButtonText(const std::string& text);
