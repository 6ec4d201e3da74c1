// Every template of the program laid out in cells: no two controls share a
// cell, nothing crosses a group box's frame line, all within the frame.

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "platform/window/curses/layout.h"
#include "platform/window/resources.h"
#include "resources/ids.h"

namespace {

constexpr ULONG kTypeMask = 0x00FF;

// The control type sits in the low byte of the style, so other style bits are masked off before
// the comparison.
bool IsGroupBox(const DLGITEM& item) { return item.cls == WC_STATIC && (item.style & kTypeMask) == SS_GROUPBOX; }

class CellLayoutTest : public ::testing::TestWithParam<ULONG> {};

// Walks all cells of each item and enters them in a map, so that an overlap shows up as a second
// claim on the same cell.
TEST_P(CellLayoutTest, NoTwoControlsShareACellAndFramesStayClear)
{
    const DLGTEMPLATE* dialog = FindDialogResource(GetParam());
    ASSERT_NE(dialog, nullptr);
    const CellRect frame = UnitsToCells(0, 0, dialog->cx, dialog->cy, dialog->cy);
    const std::vector<CellRect> cells = LayOutItems(*dialog);
    std::map<std::pair<int, int>, ULONG> owner;  // (col, row) -> item id
    for (ULONG i = 0; i < dialog->itemCount; ++i) {
        const DLGITEM& item = dialog->items[i];
        const CellRect& rect = cells[i];
        for (int row = rect.row; row < rect.bottom(); ++row)
            for (int col = rect.col; col < rect.right(); ++col) {
                // A group box claims only its outline. The cells inside stay free for the controls
                // it surrounds, while a control that touches the outline counts as sharing a cell.
                if (IsGroupBox(item) && !OnFrameLine(rect, col, row)) continue;
                // The frame's own line is its title bar and border.
                EXPECT_TRUE(col > 0 && row > 0 && col < frame.width - 1 && row < frame.height - 1)
                    << "item " << item.id << " on the frame's border at " << col << "," << row;
                // emplace keeps an existing entry and returns it with fresh false, so at->second
                // names the item that claimed the cell first.
                const auto [at, fresh] = owner.emplace(std::make_pair(col, row), item.id);
                EXPECT_TRUE(fresh) << "items " << at->second << " and " << item.id << " share cell " << col << ","
                                   << row;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTemplate, CellLayoutTest, ::testing::Values(DLG_MAIN, DLG_SETTINGS, DLG_ABOUT));

TEST(CellLayout, TheMainWindowIsSeventyNineBySeventeenCells)
{
    const DLGTEMPLATE* main = FindDialogResource(DLG_MAIN);
    const CellRect frame = UnitsToCells(0, 0, main->cx, main->cy, main->cy);
    EXPECT_EQ(frame.width, 79);
    EXPECT_EQ(frame.height, 17);
}

// In UTF-8 "Größe" takes 7 bytes for 5 columns, and "−12.0 dB" takes 10 bytes for 8, because its
// minus sign alone is 3 bytes.
TEST(CellLayout, TextsCountCharactersNotBytes)
{
    EXPECT_EQ(TextColumns("Mikrofon"), 8);
    EXPECT_EQ(TextColumns("Größe"), 5);
    EXPECT_EQ(TextColumns("−12.0 dB"), 8);
}

}  // namespace
