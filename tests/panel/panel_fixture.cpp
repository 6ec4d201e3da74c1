/*
 * Gives the panel tests a live main window, simulated user input and a record of what came of it.
 * Keys and mouse events go to the widgets, whose WM_CONTROL messages reach PanelProc; it notes
 * each one and normally passes it to the channel strips. The port operations that result are read
 * back by CodecWrites, and ShownState asks the controls what they display. Much of this state is
 * global, so set-up resets it before the window is loaded and clears the records last.
 */
#include "tests/panel/panel_fixture.h"

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QStyleOptionSlider>

#include <cstdio>
#include <cstdlib>

#include "codec/mixer_settings.h"
#include "codec/registers.h"
#include "handles/handles.h"
#include "panel/channel_strips.h"
#include "panel/main_layout.h"
#include "platform/ports/backend.h"
#include "platform/window/qt/qt.h"
#include "resources/ids.h"

std::vector<Notification> Notifications;
ULONG TrackArmOf = 0;
bool ForwardNotifications = true;

namespace {

// Asks a slider for its arm in steps of its scale instead of pixels.
constexpr MPARAM kArmInIncrements = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);

MRESULT PanelProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg != WM_CONTROL) return WinDefDlgProc(hwnd, msg, mp1, mp2);
    const USHORT id = SHORT1FROMMP(mp1);
    // Read before the notification is handled, since the handler may move the arm; -1 for a
    // control that is not tracked.
    const LONG arm = id == TrackArmOf ? ShownState(id) : -1;
    // Recorded before forwarding, so notifications the handler itself sets off come after the one
    // that caused them.
    Notifications.push_back({id, SHORT2FROMMP(mp1), arm});
    if (ForwardNotifications) HandleControlNotification(hwnd, mp1);
    return 0;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const RegisterWrite& write)
{
    char text[16];
    std::snprintf(text, sizeof text, "I%u=0x%02X", write.reg, write.value);
    return out << text;
}

int Shadow(std::uint8_t reg) { return RegisterShadow[reg]; }

std::vector<RegisterWrite> CodecWrites()
{
    std::vector<RegisterWrite> writes;
    std::vector<PortOperation> ops;
    for (const PortOperation& op : RecordedPortOperations())
        if (op.kind != PortOperation::Request) ops.push_back(op);
    // Operations are taken two by two: 6 written to 0x534, then 0x15 to 0x535, gives {6, 0x15}. A
    // read, a wrong port or a leftover single operation fails, and the loop stops there because
    // later pairs could be out of step.
    for (std::size_t i = 0; i < ops.size(); i += 2) {
        const bool pair = i + 1 < ops.size() && ops[i].kind == PortOperation::Write && ops[i].port == kBasePort &&
                          ops[i + 1].kind == PortOperation::Write && ops[i + 1].port == kBasePort + 1;
        if (!pair) {
            ADD_FAILURE() << "port operation " << i << " is not an index write followed by a data write";
            break;
        }
        writes.push_back({ops[i].value, ops[i + 1].value});
    }
    return writes;
}

QWidget* Widget(ULONG id)
{
    QWidget* widget = PmWidget(WinWindowFromID(MainWindow, id));
    if (widget == nullptr) ADD_FAILURE() << "no control " << id;
    return widget;
}

void ClickBox(ULONG id)
{
    auto* box = qobject_cast<QAbstractButton*>(Widget(id));
    ASSERT_NE(box, nullptr) << id << " is not a button";
    QStyleOptionButton option;
    option.initFrom(box);
    // A check box reacts only to clicks on its indicator or label, so the middle of a wide one
    // could miss.
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

void DragSliderToBottom(ULONG id)
{
    auto* slider = qobject_cast<QSlider*>(Widget(id));
    ASSERT_NE(slider, nullptr) << id << " is not a slider";
    // The slider's own initStyleOption is protected, so the option is filled by hand; it has to
    // match the slider's state for the handle to be found where it is drawn.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.upsideDown = !slider->invertedAppearance();  // a vertical slider's maximum is at the top by default
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const QPoint from = handle.center();
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    // Moves one pixel at a time to a little below the widget, so the arm reaches its end stop
    // although it was gripped by its centre.
    for (int y = from.y() + 1; y <= slider->height() + 4; ++y) {
        const QPoint at(from.x(), y);
        QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(slider, &move);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(from.x(), slider->height() - 1));
}

void Perform(const std::vector<UserStep>& steps)
{
    for (const UserStep& step : steps)
        for (int i = 0; i < step.times; ++i) {
            if (step.key == kClick)
                ClickBox(step.id);
            else
                QTest::keyClick(Widget(step.id), step.key);
        }
}

LONG ShownState(ULONG id)
{
    QWidget* widget = Widget(id);
    if (qobject_cast<QSlider*>(widget) != nullptr)
        return SHORT1FROMMR(WinSendDlgItemMsg(MainWindow, id, SLM_QUERYSLIDERINFO, kArmInIncrements, 0));
    if (qobject_cast<QAbstractButton*>(widget) != nullptr)
        return LONGFROMMR(WinSendDlgItemMsg(MainWindow, id, BM_QUERYCHECK, 0, 0));
    // Whatever is neither slider nor button is asked as a list.
    return SHORT1FROMMR(WinSendDlgItemMsg(MainWindow, id, LM_QUERYSELECTION, MPFROMSHORT(USHORT(LIT_FIRST)), 0));
}

void ExpectShown(const std::vector<Shown>& expected)
{
    for (const Shown& shown : expected) EXPECT_EQ(ShownState(shown.id), shown.state) << "control " << shown.id;
}

void ClearRecords()
{
    ClearRecordedPortOperations();
    Notifications.clear();
}

void FreshPanelTest::SetUp()
{
    // Registers, flags and settings are reset before loading, because PanelProc can already be
    // called while the dialog is built.
    for (const ManagedRegister& managed : ManagedRegisters) RegisterShadow[managed.reg] = 0;
    for (auto& flag : LockFlags) flag = 0;
    for (auto& flag : BothFlags) flag = 0;
    Settings.basePort = kBasePort;
    Settings.lockRate = kLockRate;
    ForwardNotifications = true;
    TrackArmOf = 0;
    MainWindow = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, PanelProc, NULLHANDLE, DLG_MAIN, nullptr);
    ASSERT_NE(MainWindow, NULLHANDLE);
    UpdateEnabledControls();
    ClearRecords();
}

void FreshPanelTest::TearDown()
{
    // The guard is global, so one left set would carry over into the next test.
    EXPECT_FALSE(UpdatingControls) << "the guard was left set";
    WinDestroyWindow(MainWindow);
    MainWindow = NULLHANDLE;
    EXPECT_EQ(PmWindowCount(), 0) << "a window was left behind";
}

void PanelTest::SetUp()
{
    FreshPanelTest::SetUp();
    FillSourceLists();
    RefreshAllChannels();
    // Cleared again, as filling the lists and refreshing come after the base set-up's own
    // clearing.
    ClearRecords();
}

int main(int argc, char** argv)
{
    // Must be set before the window system starts, because Qt picks its platform when the
    // application object is created; 1 overrides a value from outside.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    AnchorBlock = WinInitialize(0);
    if (AnchorBlock == NULLHANDLE || WinCreateMsgQueue(AnchorBlock, 0) == NULLHANDLE) {
        std::fprintf(stderr, "no window system\n");
        return 1;
    }
    SelectPortBackend(&RecordedPorts);
    return RUN_ALL_TESTS();
}
