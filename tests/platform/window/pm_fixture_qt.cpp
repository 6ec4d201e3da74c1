// The fixture's Qt side: the widgets behind the handles and a person's input
// as Qt events.

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include "platform/window/qt/qt.h"
#include "tests/platform/window/pm_fixture.h"

void ExpectNothingShown()
{
    // The list holds hidden top-level widgets too, so a dialog that was dismissed but never
    // destroyed also fails here.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "widgets left";
    // Whatever is left goes after the check, so that it fails this test and not the next one as
    // well.
    for (QWidget* widget : QApplication::topLevelWidgets()) delete widget;
}

QWidget* PmTest::Widget(HWND dialog, ULONG id) { return PmWidget(WinWindowFromID(dialog, id)); }

namespace {

QWidget* ControlWidget(HWND dialog, ULONG id) { return PmWidget(WinWindowFromID(dialog, id)); }

}  // namespace

void PressKey(HWND dialog, ULONG id, UserKey key)
{
    constexpr Qt::Key kKeys[] = {Qt::Key_Space, Qt::Key_Up,  Qt::Key_Down,   Qt::Key_PageUp, Qt::Key_PageDown,
                                 Qt::Key_Home,  Qt::Key_End, Qt::Key_Return, Qt::Key_Enter,  Qt::Key_Escape};  // UserKey's order
    // The enumerator's value is the index: UserKey::Enter is 7 and gives Key_Return, KeypadEnter
    // is 8 and gives Key_Enter.
    QTest::keyClick(ControlWidget(dialog, id), kKeys[int(key)]);
}

void TypeText(HWND dialog, ULONG id, const char* text) { QTest::keyClicks(ControlWidget(dialog, id), text); }

void Click(HWND dialog, ULONG id) { QTest::mouseClick(ControlWidget(dialog, id), Qt::LeftButton); }

void RequestClose(HWND dialog) { PmWidget(dialog)->close(); }

bool FrameShown(HWND dialog) { return PmWidget(dialog)->isVisible(); }

// The cast is unchecked, so the id must name a check box or another button.
bool ShownChecked(HWND dialog, ULONG id) { return static_cast<QAbstractButton*>(ControlWidget(dialog, id))->isChecked(); }

// Qt's focus chain from the fixture's first control, once round.
std::vector<ULONG> TabOrder(HWND dialog)
{
    std::vector<ULONG> order;
    // The focus chain is a ring, so the walk ends when it comes back to this widget.
    QWidget* const first = ControlWidget(dialog, FixtureDialog.items[0].id);
    QWidget* widget = first;
    do {
        // TabFocus is one bit of the policy. A ClickFocus control lacks it and drops out, and so
        // does a widget that no template item names.
        if (widget->focusPolicy() & Qt::TabFocus)
            for (ULONG i = 0; i < FixtureDialog.itemCount; ++i)
                if (ControlWidget(dialog, FixtureDialog.items[i].id) == widget) order.push_back(FixtureDialog.items[i].id);
        widget = widget->nextInFocusChain();
    } while (widget != first);
    return order;
}
