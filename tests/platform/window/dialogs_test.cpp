// Dialogs: creation and WM_INITDLG, placement in dialog units, tab order, the
// queue, and the modal loop with its ways of ending.

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <string>

#include "platform/window/qt/qt.h"
#include "resources/ids.h"
#include "tests/platform/window/pm_fixture.h"

namespace {

using ::PrintTo;  // rows print as their names

constexpr ULONG kPing = WM_USER + 1;

// The conversion stated once more, from the font's metrics.
int UnitsX(int units) { return int(std::lround(units * QFontMetrics(QApplication::font()).averageCharWidth() / 4.0)); }
int UnitsY(int units) { return int(std::lround(units * QFontMetrics(QApplication::font()).height() / 8.0)); }

DLGTEMPLATE WithPosition(SHORT x, SHORT y)
{
    DLGTEMPLATE dialog = FixtureDialog;
    dialog.x = x;
    dialog.y = y;
    return dialog;
}

TEST_F(PmTest, InitDialogIsSentBeforeTheCallReturnsAndBeforeTheFrameShows)
{
    int params = 0;
    bool visibleDuringInit = true;
    Reaction = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM) {
        if (msg != WM_INITDLG) return;
        visibleDuringInit = PmWidget(hwnd)->isVisible();
        WinSetWindowText(WinWindowFromID(hwnd, kEntry), "x");  // its notification nests inside
    };
    const HWND dialog = WinCreateDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingProc, &FixtureDialog, &params);
    const MessageLog expected = {Sent(WM_INITDLG, 0, reinterpret_cast<MPARAM>(&params)), Control(kEntry, EN_CHANGE)};
    EXPECT_EQ(Seen, expected);
    EXPECT_FALSE(visibleDuringInit);
    EXPECT_TRUE(PmWidget(dialog)->isVisible());
    EXPECT_EQ(PmWidget(dialog)->windowTitle().toStdString(), "Fixture");
    WinDestroyWindow(dialog);
}

// A control at known units lands where the font's metrics put it, y counted
// upward from the lower edge of the client area.
TEST_F(PmTest, ControlsArePlacedInDialogUnits)
{
    const HWND dialog = CreateFixture();
    const QWidget* frame = PmWidget(dialog);
    EXPECT_EQ(frame->size(), QSize(UnitsX(160), UnitsY(116))) << "the template's size is the client area";
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize()) << "the user cannot resize it";

    const QRect slider = Widget(dialog, kSlider)->geometry();  // 6, 20, 16 x 70
    EXPECT_EQ(slider, QRect(QPoint(UnitsX(6), UnitsY(116) - UnitsY(90)), QPoint(UnitsX(22) - 1, UnitsY(116) - UnitsY(20) - 1)));
    const QRect group = Widget(dialog, kGroup)->geometry();  // 28, 20, 120 x 54
    EXPECT_EQ(group.bottom(), slider.bottom()) << "items on one baseline share their lower edge";

    // A drop-down list's rectangle holds its open list; the closed one sits at the top.
    const auto* list = static_cast<const QComboBox*>(Widget(dialog, kList));  // 34, 24, 60 x 44
    EXPECT_EQ(list->geometry().top(), UnitsY(116) - UnitsY(68));
    EXPECT_EQ(list->height(), list->sizeHint().height());
    WinDestroyWindow(dialog);
}

// The group box is made after the list that lies on it, and still lies beneath.
TEST_F(PmTest, GroupBoxLiesBeneathTheControlsOnIt)
{
    const HWND dialog = CreateFixture();
    const QObjectList stack = PmWidget(dialog)->children();  // bottom first
    EXPECT_LT(stack.indexOf(Widget(dialog, kGroup)), stack.indexOf(Widget(dialog, kList)));
    EXPECT_LT(stack.indexOf(Widget(dialog, kGroup)), stack.indexOf(Widget(dialog, kSlider)));
    WinDestroyWindow(dialog);
}

TEST_F(PmTest, TabStopsFollowTheTemplateOrder)
{
    const HWND dialog = CreateFixture();
    std::vector<QWidget*> chain;
    QWidget* first = Widget(dialog, kSlider);
    QWidget* widget = first;
    do {
        if (widget->focusPolicy() & Qt::TabFocus) chain.push_back(widget);
        widget = widget->nextInFocusChain();
    } while (widget != first);
    const std::vector<QWidget*> expected = {first, Widget(dialog, kEntry), Widget(dialog, kCheck), Widget(dialog, kList),
                                            Widget(dialog, kOk), Widget(dialog, kCancel)};
    EXPECT_EQ(chain, expected);
    EXPECT_EQ(Widget(dialog, kQuietCheck)->focusPolicy(), Qt::ClickFocus) << "no tab stop, but a click still focuses it";
    EXPECT_EQ(Widget(dialog, kLabel)->focusPolicy(), Qt::NoFocus);
    WinDestroyWindow(dialog);
}

// A dialog of the desktop is placed on the primary screen's available area,
// and moved the least needed to lie on it whole.
enum class Lands { AsPlaced, AtTheNearEdge, AtTheFarEdge };

struct DesktopPlacement {
    const char* name;
    SHORT x, y;
    Lands horizontally, vertically;  // from the area's left and its bottom
};

class DesktopDialog : public PmTest, public ::testing::WithParamInterface<DesktopPlacement> {};

TEST_P(DesktopDialog, LiesOnTheScreen)
{
    const DesktopPlacement& row = GetParam();
    const DLGTEMPLATE dialog = WithPosition(row.x, row.y);
    const HWND hwnd = CreateFixture(HWND_DESKTOP, &dialog);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = PmWidget(hwnd)->geometry();
    const auto offset = [](Lands lands, int placed, int room) {
        return lands == Lands::AsPlaced ? placed : lands == Lands::AtTheNearEdge ? 0 : room;
    };
    EXPECT_EQ(frame.left() - area.left(), offset(row.horizontally, UnitsX(row.x), area.width() - frame.width()));
    EXPECT_EQ(area.bottom() - frame.bottom(), offset(row.vertically, UnitsY(row.y), area.height() - frame.height()));
    WinDestroyWindow(hwnd);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, DesktopDialog,
    ::testing::Values(DesktopPlacement{"AsPlaced", 10, 12, Lands::AsPlaced, Lands::AsPlaced},
                      DesktopPlacement{"OffTheLowerLeft", -44, -4, Lands::AtTheNearEdge, Lands::AtTheNearEdge},
                      DesktopPlacement{"OffTheUpperRight", 2000, 2000, Lands::AtTheFarEdge, Lands::AtTheFarEdge},
                      DesktopPlacement{"OffTheLeftOnly", -10, 12, Lands::AtTheNearEdge, Lands::AsPlaced}),
    RowName());

// A dialog with a parent counts its position from the parent's lower-left
// corner, wherever the parent is.
TEST_F(PmTest, ChildDialogCountsFromItsParentsLowerLeftCorner)
{
    const HWND parent = CreateFixture();
    DLGTEMPLATE childTemplate = WithPosition(20, 8);
    childTemplate.cx = 60;
    childTemplate.cy = 40;
    for (const QPoint where : {QPoint(30, 40), QPoint(200, 90)}) {
        PmWidget(parent)->move(where);
        const HWND child = CreateFixture(parent, &childTemplate);
        const QWidget* base = PmWidget(parent);
        const QPoint lowerLeft = base->mapToGlobal(QPoint(0, base->height()));
        const QRect frame = PmWidget(child)->geometry();
        EXPECT_EQ(frame.left(), lowerLeft.x() + UnitsX(20));
        EXPECT_EQ(frame.bottom() + 1, lowerLeft.y() - UnitsY(8));
        WinDestroyWindow(child);
    }
    WinDestroyWindow(parent);
}

TEST_F(PmTest, DestroyingAParentDestroysItsChildDialogs)
{
    const HWND parent = CreateFixture();
    const HWND child = CreateFixture(parent);
    EXPECT_TRUE(WinDestroyWindow(parent));
    EXPECT_EQ(PmWidget(child), nullptr);
    EXPECT_FALSE(WinDestroyWindow(child));
}

// ---- The modal loop -------------------------------------------------------------------

// Dismisses with the command's id, as a dialog's OK and Cancel do.
void DismissOnCommand(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM)
{
    if (msg == WM_COMMAND) WinDismissDlg(hwnd, SHORT1FROMMP(mp1));
}

TEST_F(PmTest, ModalLoopRunsUntilDismissedAndReturnsTheResult)
{
    const HWND dialog = CreateFixture();
    const QWidget* modalDuringLoop = nullptr;
    Reaction = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        modalDuringLoop = QApplication::activeModalWidget();
        DismissOnCommand(hwnd, msg, mp1, mp2);
    };
    EXPECT_EQ(RunModal(dialog, [&] { QTest::mouseClick(Widget(dialog, kCancel), Qt::LeftButton); }), ULONG(kCancel));
    EXPECT_EQ(modalDuringLoop, PmWidget(dialog)) << "the other windows take no input meanwhile";
    EXPECT_FALSE(PmWidget(dialog)->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(Seen, MessageLog{Command(kCancel, CMDSRC_PUSHBUTTON)});
    WinDestroyWindow(dialog);
}

// Escape gives the Cancel command; a procedure that ignores it keeps its dialog.
TEST_F(PmTest, EscapeAloneDoesNotEndAModalDialog)
{
    const HWND dialog = CreateFixture();
    EXPECT_EQ(RunModal(dialog, [&] { QTest::keyClick(Widget(dialog, kSlider), Qt::Key_Escape); }), kBackstopResult);
    EXPECT_EQ(Seen, MessageLog{Command(DID_CANCEL, CMDSRC_OTHER)});
    WinDestroyWindow(dialog);
}

// The default processing of a close request cancels a modal dialog and
// leaves a modeless one open.
TEST_F(PmTest, DefaultCloseDismissesOnlyAModalDialog)
{
    const HWND modal = CreateFixture();
    EXPECT_EQ(RunModal(modal, [&] { PmWidget(modal)->close(); }), ULONG(DID_CANCEL));
    EXPECT_EQ(Seen, MessageLog{Posted(WM_CLOSE)});
    WinDestroyWindow(modal);

    const HWND modeless = CreateFixture();
    PmWidget(modeless)->close();
    DispatchPosted();
    EXPECT_TRUE(PmWidget(modeless)->isVisible());
    WinDestroyWindow(modeless);
}

TEST_F(PmTest, DialogBoxDestroysItsDialogAndReturnsTheResult)
{
    HWND seen = NULLHANDLE;
    Reaction = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM) {
        if (msg == WM_INITDLG) {
            seen = hwnd;
            EXPECT_FALSE(PmWidget(hwnd)->isVisible());
            WinPostMsg(hwnd, kPing, 0, 0);
            WinPostMsg(hwnd, kBackstop, 0, 0);
        }
        if (msg == kPing) {
            EXPECT_TRUE(PmWidget(hwnd)->isVisible());
            WinDismissDlg(hwnd, 7);
        }
    };
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordingProc, NULLHANDLE, DLG_MAIN, nullptr), 7u);
    EXPECT_EQ(PmWidget(seen), nullptr);
    DispatchPosted();  // the backstop, for a window that is gone
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordingProc, NULLHANDLE, 4242, nullptr), ULONG(DID_ERROR));
}

}  // namespace
