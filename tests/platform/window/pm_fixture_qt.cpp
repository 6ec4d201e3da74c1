// The fixture's Qt side: the widgets behind the handles and a person's input
// as Qt events.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QWidget>

#include "platform/window/qt/qt.h"
#include "tests/platform/window/pm_fixture.h"

// Sends a person's input to a dialog's widgets as QTest events and reads the outcome back from Qt.
// A handle and id become a widget through WinWindowFromID and PmWidget, so the control must exist
// before it is used. Keys, text and clicks go straight to the named widget without focusing it
// first. The Tab walk does depend on focus, and compares each step with the order TabOrder reads
// from Qt's chain.
void ExpectNothingShown()
{
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "widgets left";
    // Leftovers are deleted after being reported, so they don't fail the next check too.
    for (QWidget* widget : QApplication::topLevelWidgets()) delete widget;
}

QWidget* PmTest::Widget(HWND dialog, ULONG id) { return PmWidget(WinWindowFromID(dialog, id)); }

namespace {

QWidget* ControlWidget(HWND dialog, ULONG id) { return PmWidget(WinWindowFromID(dialog, id)); }

}  // namespace

void PressKey(HWND dialog, ULONG id, UserKey key)
{
    // Indexed by UserKey's value, so a change to that enum's order must be made here as well.
    constexpr Qt::Key kKeys[] = {Qt::Key_Space,    Qt::Key_Up,    Qt::Key_Down, Qt::Key_PageUp,
                                 Qt::Key_PageDown, Qt::Key_Home,  Qt::Key_End,  Qt::Key_Return,
                                 Qt::Key_Enter,    Qt::Key_Escape};  // UserKey's order
    QTest::keyClick(ControlWidget(dialog, id), kKeys[int(key)]);
}

void TypeText(HWND dialog, ULONG id, const char* text) { QTest::keyClicks(ControlWidget(dialog, id), text); }

void Click(HWND dialog, ULONG id) { QTest::mouseClick(ControlWidget(dialog, id), Qt::LeftButton); }

void RequestClose(HWND dialog) { PmWidget(dialog)->close(); }

void MoveFocusRound(HWND dialog)
{
    QWidget* const window = PmWidget(dialog);
    window->activateWindow();
    // QApplication::focusWidget() is null until the window is active, and the loop sends its keys
    // there.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const std::vector<ULONG> stops = TabOrder(dialog);
    ASSERT_GT(stops.size(), 1u);
    ControlWidget(dialog, stops[0])->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 1; i <= stops.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The modulo wraps the last Tab to the start: with three stops, i = 1, 2, 3 expects stops
        // 1, 2, 0.
        EXPECT_EQ(QApplication::focusWidget(), ControlWidget(dialog, stops[i % stops.size()])) << "stop " << i;
    }
}

void OpenAndCloseList(HWND dialog, ULONG id)
{
    auto* const list = static_cast<QComboBox*>(ControlWidget(dialog, id));
    QTest::mouseClick(list, Qt::LeftButton);
    QWidget* const popup = QApplication::activePopupWidget();
    ASSERT_TRUE(popup && list->view()->isVisible()) << "the list is open";
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_FALSE(list->view()->isVisible()) << "and closed again";
}

bool FrameShown(HWND dialog) { return PmWidget(dialog)->isVisible(); }

bool ShownChecked(HWND dialog, ULONG id)
{
    return static_cast<QAbstractButton*>(ControlWidget(dialog, id))->isChecked();
}

// Qt's focus chain from the fixture's first control, once round.
std::vector<ULONG> TabOrder(HWND dialog)
{
    std::vector<ULONG> order;
    QWidget* const first = ControlWidget(dialog, FixtureDialog.items[0].id);
    QWidget* widget = first;
    do {
        // Tests the Tab bit, so a ClickFocus widget is passed over while a StrongFocus one counts.
        if (widget->focusPolicy() & Qt::TabFocus)
            for (ULONG i = 0; i < FixtureDialog.itemCount; ++i)
                if (ControlWidget(dialog, FixtureDialog.items[i].id) == widget)
                    order.push_back(FixtureDialog.items[i].id);
        widget = widget->nextInFocusChain();
    } while (widget != first);
    return order;
}
