// The fixture's Qt side: the widgets behind the handles and the modal runs.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "platform/window/qt/qt.h"
#include "tests/platform/window/pm_fixture.h"

void ExpectNothingShown()
{
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "widgets left";
    for (QWidget* widget : QApplication::topLevelWidgets()) delete widget;
}

QWidget* PmTest::Widget(HWND dialog, ULONG id) { return PmWidget(WinWindowFromID(dialog, id)); }

ULONG PmTest::RunModal(HWND dialog, std::function<void()> act)
{
    QTimer::singleShot(0, [dialog, act] {
        act();
        WinPostMsg(dialog, kBackstop, 0, 0);
    });
    const ULONG result = WinProcessDlg(dialog);
    // Unless it ended the loop, the backstop is still queued.
    QMSG left;
    if (result != kBackstopResult && PmTakePostedMsg(&left)) {
        EXPECT_EQ(left.msg, kBackstop);
    }
    return result;
}
