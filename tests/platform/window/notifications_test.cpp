// What a dialog procedure sees when its controls change: WM_CONTROL sent at
// once, for the program's changes and the user's alike; commands and close
// requests posted.

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <string>

#include "platform/window/qt/qt.h"
#include "tests/platform/window/pm_fixture.h"

namespace {

using ::PrintTo;  // rows print as their names

constexpr MPARAM kArm = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);

void Insert(HWND dialog, const char* text)
{
    WinSendDlgItemMsg(dialog, kList, LM_INSERTITEM, MPFROMSHORT(USHORT(LIT_END)), reinterpret_cast<MPARAM>(text));
}

void FillList(HWND dialog)
{
    for (const char* text : {"Line", "AUX1", "Mic"}) Insert(dialog, text);
}

struct ChangeCase {
    const char* name;
    std::function<void(HWND)> prepare;  // before the log starts
    std::function<void(HWND)> change;
    MessageLog expected;
};

class ProgramChange : public PmTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ProgramChange, NotifiesBeforeTheCallReturns)
{
    const ChangeCase& row = GetParam();
    const HWND dialog = CreateFixture();
    if (row.prepare) row.prepare(dialog);
    Seen.clear();
    row.change(dialog);
    EXPECT_EQ(Seen, row.expected);  // nothing has run the event loop in between
    WinDestroyWindow(dialog);
}

const auto SetArm = [](MPARAM position) {
    return [position](HWND d) { WinSendDlgItemMsg(d, kSlider, SLM_SETSLIDERINFO, kArm, position); };
};
const auto SetCheck = [](MPARAM state) {
    return [state](HWND d) { WinSendDlgItemMsg(d, kCheck, BM_SETCHECK, state, 0); };
};
const auto Select = [](SHORT index, BOOL select) {
    return [index, select](HWND d) { WinSendDlgItemMsg(d, kList, LM_SELECTITEM, MPFROMSHORT(USHORT(index)), select); };
};
const auto SetText = [](ULONG id, const char* text) {
    return [id, text](HWND d) { WinSetWindowText(WinWindowFromID(d, id), text); };
};

INSTANTIATE_TEST_SUITE_P(
    Controls, ProgramChange,
    ::testing::Values(
        ChangeCase{"SliderMoved", nullptr, SetArm(5), {Control(kSlider, SLN_CHANGE)}},
        ChangeCase{"SliderSetWhereItIs", nullptr, SetArm(0), {}},
        ChangeCase{"SliderSetBeyondItsEnd", nullptr, SetArm(99), {Control(kSlider, SLN_CHANGE)}},
        ChangeCase{"CheckBoxTicked", nullptr, SetCheck(1), {Control(kCheck, BN_CLICKED)}},
        ChangeCase{"CheckBoxFromOneToSeven", SetCheck(1), SetCheck(7), {Control(kCheck, BN_CLICKED)}},
        ChangeCase{"CheckBoxSetAsItIs", SetCheck(7), SetCheck(7), {}},
        ChangeCase{"ListFilled", nullptr, FillList, {}},
        ChangeCase{"ListItemSelected", FillList, Select(2, TRUE), {Control(kList, CBN_EFFECTCHANGE)}},
        ChangeCase{"ListSelectionCleared", [](HWND d) { FillList(d); Select(1, TRUE)(d); }, Select(1, FALSE),
                   {Control(kList, CBN_EFFECTCHANGE)}},
        ChangeCase{"ListOutOfRangeSelected", FillList, Select(3, TRUE), {}},
        ChangeCase{"ListEmptied", [](HWND d) { FillList(d); Select(0, TRUE)(d); },
                   [](HWND d) { WinSendDlgItemMsg(d, kList, LM_DELETEALL, 0, 0); }, {}},
        ChangeCase{"EntryFieldText", nullptr, SetText(kEntry, "534"), {Control(kEntry, EN_CHANGE)}},
        ChangeCase{"EntryFieldSameText", SetText(kEntry, "534"), SetText(kEntry, "534"), {}},
        ChangeCase{"LabelAndGroupBoxTexts", nullptr,
                   [](HWND d) {
                       SetText(kLabel, "Port:")(d);
                       SetText(kGroup, "Inputs")(d);
                   },
                   {}}),
    RowName());

// ---- The user's input ---------------------------------------------------------------

struct InputCase {
    const char* name;
    std::function<void(HWND)> prepare;
    std::function<void(HWND, QWidget*)> act;  // the widget of `target`
    USHORT target;
    MessageLog expected;  // the sent ones arrive during the action, the posted ones after dispatch
};

class UserInput : public PmTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(UserInput, ReachesTheProcedure)
{
    const InputCase& row = GetParam();
    const HWND dialog = CreateFixture();
    if (row.prepare) row.prepare(dialog);
    Seen.clear();
    row.act(dialog, Widget(dialog, row.target));

    MessageLog sentPart;
    for (const SeenMessage& message : row.expected)
        if (message.sent) sentPart.push_back(message);
    EXPECT_EQ(Seen, sentPart) << "during the action";
    DispatchPosted();
    EXPECT_EQ(Seen, row.expected) << "after dispatching";
    EXPECT_TRUE(PmWidget(dialog)->isVisible()) << "only the procedure closes a dialog";
    WinDestroyWindow(dialog);
}

const auto Key = [](Qt::Key key) { return [key](HWND, QWidget* w) { QTest::keyClick(w, key); }; };
const auto Click = [](HWND, QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); };
const auto Disable = [](ULONG id) { return [id](HWND d) { WinEnableWindow(WinWindowFromID(d, id), FALSE); }; };

INSTANTIATE_TEST_SUITE_P(
    Controls, UserInput,
    ::testing::Values(
        InputCase{"CheckBoxClicked", nullptr, Click, kCheck, {Control(kCheck, BN_CLICKED)}},
        InputCase{"CheckBoxSpace", nullptr, Key(Qt::Key_Space), kCheck, {Control(kCheck, BN_CLICKED)}},
        InputCase{"DisabledCheckBoxClicked", Disable(kCheck), Click, kCheck, {}},
        InputCase{"SliderDownKey", nullptr, Key(Qt::Key_Down), kSlider, {Control(kSlider, SLN_CHANGE)}},
        InputCase{"SliderUpKeyAtTheTop", nullptr, Key(Qt::Key_Up), kSlider, {}},
        InputCase{"EntryFieldTyped", nullptr, [](HWND, QWidget* w) { QTest::keyClicks(w, "ab"); }, kEntry,
                  {Control(kEntry, EN_CHANGE), Control(kEntry, EN_CHANGE)}},
        InputCase{"ListNextItem", [](HWND d) { FillList(d); Select(0, TRUE)(d); }, Key(Qt::Key_Down), kList,
                  {Control(kList, CBN_EFFECTCHANGE)}},
        InputCase{"PushButtonClicked", nullptr, Click, kCancel, {Command(kCancel, CMDSRC_PUSHBUTTON)}},
        InputCase{"DisabledPushButtonClicked", Disable(kCancel), Click, kCancel, {}},
        InputCase{"EscapeOnASlider", nullptr, Key(Qt::Key_Escape), kSlider, {Command(DID_CANCEL, CMDSRC_OTHER)}},
        InputCase{"EnterInAnEntryField", nullptr, Key(Qt::Key_Return), kEntry, {Command(kOk, CMDSRC_PUSHBUTTON)}},
        InputCase{"EnterOnACheckBox", nullptr, Key(Qt::Key_Enter), kCheck, {Command(kOk, CMDSRC_PUSHBUTTON)}},
        InputCase{"EnterOnAnotherButton", nullptr, Key(Qt::Key_Return), kCancel, {Command(kCancel, CMDSRC_PUSHBUTTON)}},
        InputCase{"EnterWhileTheDefaultIsDisabled", Disable(kOk), Key(Qt::Key_Return), kEntry, {}},
        InputCase{"CloseRequest", nullptr, [](HWND d, QWidget*) { PmWidget(d)->close(); }, kOk, {Posted(WM_CLOSE)}}),
    RowName());

// A drag notifies on every increment it passes, while the arm is still held,
// and not again when it is let go.
TEST_F(PmTest, SliderDragNotifiesEveryIncrement)
{
    const HWND dialog = CreateFixture();
    auto* slider = static_cast<QSlider*>(Widget(dialog, kSlider));
    std::vector<LONG> arms;
    Reaction = [&](HWND d, ULONG msg, MPARAM, MPARAM) {
        if (msg == WM_CONTROL)
            arms.push_back(LONGFROMMR(WinSendDlgItemMsg(d, kSlider, SLM_QUERYSLIDERINFO, kArm, 0)));
    };

    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Vertical;
    option.maximum = slider->maximum();
    option.upsideDown = false;  // where 0 is drawn does not matter for the handle at 0
    const QPoint grip = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, slider->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(slider, &event);
    };
    send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    for (int y = grip.y() + 1; y < slider->height(); ++y) send(QEvent::MouseMove, QPoint(grip.x(), y), Qt::LeftButton);
    const std::size_t duringDrag = Seen.size();
    send(QEvent::MouseButtonRelease, QPoint(grip.x(), slider->height() - 1), Qt::NoButton);

    EXPECT_EQ(Seen.size(), duringDrag) << "letting go adds nothing";
    ASSERT_EQ(arms.size(), std::size_t(kSliderScale - 1)) << "one notification per increment from 0 to the end";
    for (std::size_t i = 0; i < arms.size(); ++i) {
        EXPECT_EQ(arms[i], LONG(i + 1));
        EXPECT_EQ(Seen[i], Control(kSlider, SLN_SLIDERTRACK));
    }
    WinDestroyWindow(dialog);
}

}  // namespace
