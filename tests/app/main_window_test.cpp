/*
 * Drives the main window with Qt key presses, clicks and close requests, and checks what reaches
 * the profile, the message boxes and the dialogs. Input is queued first and takes effect when
 * DispatchPosted or RunUntilQuit pumps the messages, so the order of queueing and pumping is part
 * of what is tested. Profile writes are counted in AnyWrites through the observer, which a test
 * installs after the window is open.
 */
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "codec/mixer_settings.h"
#include "codec/registers.h"
#include "handles/handles.h"
#include "panel/main_window.h"
#include "platform/profile/prf.h"
#include "platform/window/qt/qt.h"
#include "resources/ids.h"
#include "tests/app/app_fixture.h"

namespace {

int AnyWrites = 0;
void CountAnyWrites(PrfCall call, const char*, const char*, const char*)
{
    if (call == PrfCall::Write) ++AnyWrites;
}

// The next message box to appear: its caption and text, then dismissed.
struct SeenBox {
    QString caption, text;
};
// Arm this before the box can appear. The zero timer fires from whichever event loop is running,
// also a box's own, and arms itself again while no box is visible. The lambda keeps only the
// pointer, so seen must live until a box has been dismissed.
void DismissNextMessageBox(SeenBox* seen)
{
    QTimer::singleShot(0, [seen] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                seen->caption = box->windowTitle();
                seen->text = box->text();
                // A box without an Ok button gives null here and is accepted directly.
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
                return;
            }
        DismissNextMessageBox(seen);  // not up yet
    });
}

}  // namespace

TEST_F(MainWindowTest, EscapeLeavesTheWindowOpenAndSavesNothing)
{
    WriteProfile("BasePort=534\n");
    OpenMainWindow();
    const std::string before = ProfileText();
    SetPrfObserver(CountAnyWrites);
    // Zeroed after the window is open, so writes made during start-up do not count.
    AnyWrites = 0;

    QTest::keyClick(PmWidget(MainWindow), Qt::Key_Escape);
    EXPECT_TRUE(DispatchPosted());

    EXPECT_TRUE(PmWidget(MainWindow)->isVisible());
    EXPECT_EQ(AnyWrites, 0);
    EXPECT_EQ(ProfileText(), before);
}

TEST_F(MainWindowTest, ExitAndTheCloseRequestSaveStateAndPositionThenQuit)
{
    const std::function<void()> ways[] = {
        [] { QTest::mouseClick(PmWidget(WinWindowFromID(MainWindow, ID_EXIT)), Qt::LeftButton); },
        [] { PmWidget(MainWindow)->close(); },
    };
    for (const auto& close : ways) {
        // Each way of closing starts from the same fresh profile. The flag is 7 and not 1, so a
        // save that reduced it to plain on or off would show.
        WriteProfile("BasePort=534\nDACLock=7\n");
        OpenMainWindow();
        close();
        RunUntilQuit();
        EXPECT_TRUE(PmWidget(MainWindow)->isVisible()) << "the window stays until the process ends";
        for (const char* key : {"DACLock", "LineBoth", "DACLeft", "Loopback", "WindowPos"})
            EXPECT_TRUE(ProfileHas(key)) << key;
        EXPECT_NE(ProfileText().find("DACLock=7\n"), std::string::npos) << "an untouched flag keeps its number";
        // The profile written above has no DACLeft, so this byte must come from the codec.
        EXPECT_NE(ProfileText().find("DACLeft=5a\n"), std::string::npos) << "the byte read at start-up";
        WinDestroyWindow(MainWindow);
        // The destroyed handle must not be left for the next round or for TearDown.
        MainWindow = NULLHANDLE;
    }
}

TEST_F(MainWindowTest, AMissingMessageTextGivesOnlyTheAlarm)
{
    OpenMainWindow();
    EXPECT_EQ(ShowMessage(MainWindow, 9999, "Error !", MB_OK | MB_ERROR | MB_MOVEABLE, 1), 1u);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr);
}

TEST_F(MainWindowTest, APortPairWithoutAccessIsToldOnce)
{
    // 0xFFFF has no data port in the 16-bit port space: nothing answers there.
    WriteProfile("BasePort=ffff\n");
    SeenBox seen;
    // Armed before the window opens, because the notice can come up during start-up.
    DismissNextMessageBox(&seen);
    OpenMainWindow();
    DispatchPosted();
    EXPECT_EQ(seen.caption, "Error !");
    EXPECT_EQ(seen.text, "No access to the codec's I/O ports.");
    for (const PortOperation& op : RecordedPortOperations())
        EXPECT_EQ(op.kind, PortOperation::Request) << "no port operation on a pair that does not fit";

    seen = {};
    WinPostMsg(MainWindow, PortDeniedMessage, MPFROMLONG(0xFFFF), 0);
    DispatchPosted();
    EXPECT_TRUE(seen.text.isEmpty()) << "the same pair is told only once";
}

// Two presses of one button that reach the program in one batch of input.
// While the first one's dialog is up, the second must reach neither the main
// window nor a dialog of its own.
TEST_F(MainWindowTest, TwoQueuedPressesOpenOneModalDialog)
{
    const struct {
        ULONG button;
        const char* title;
    } cases[] = {{ID_SETTINGS, "Settings"}, {ID_ABOUT, "About"}};
    OpenMainWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto* button = qobject_cast<QPushButton*>(PmWidget(WinWindowFromID(MainWindow, c.button)));
        ASSERT_NE(button, nullptr);
        // Nothing is dispatched between the two clicks, so both are pending when the first dialog
        // starts.
        button->click();
        button->click();

        // Each time the loop waits, note how many of the dialogs are up and
        // close the last one as its title bar's close button would.
        int mostOpen = 0, opened = 0;
        QWidget* last = nullptr;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QList<QWidget*> open;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == c.title) open.push_back(w);
            // Taken before the close below, so two dialogs up at once are recorded as 2 even if
            // one of them goes away at once.
            mostOpen = std::max(mostOpen, int(open.size()));
            // A dialog still visible on the next tick after its close is the same pointer and is
            // not counted again.
            if (!open.isEmpty() && open.back() != last) {
                ++opened;
                last = open.back();
                last->close();
            }
        });
        // Must run before DispatchPosted: the modal dialog keeps that call from returning until
        // this timer closes it. An interval of 0 fires on each pass of the event loop.
        watch.start(0);
        EXPECT_TRUE(DispatchPosted());
        watch.stop();
        EXPECT_EQ(mostOpen, 1) << "no dialog opens over the first";
        EXPECT_EQ(opened, 1) << "the queued press is dropped, not kept for later";
    }
}
