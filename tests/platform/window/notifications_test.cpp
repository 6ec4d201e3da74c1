// What a dialog procedure sees when its controls change: WM_CONTROL sent at
// once, for the program's changes and the user's alike; commands and close
// requests posted. The same on every toolkit.

#include <string>

#include "tests/platform/window/pm_fixture.h"

namespace {

using ::PrintTo;  // rows print as their names

// Addresses the slider's arm by increment, so the positions in the tables below are steps of the
// scale, 0 to 31 for the fixture's slider.
constexpr MPARAM kArm = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);

void Insert(HWND dialog, const char* text)
{
    WinSendDlgItemMsg(dialog, kList, LM_INSERTITEM, MPFROMSHORT(USHORT(LIT_END)), reinterpret_cast<MPARAM>(text));
}

// Leaves Line at 0, AUX1 at 1 and Mic at 2 with nothing selected. The rows below count on this:
// Select(2, TRUE) takes the last item and Select(3, TRUE) is just out of range.
void FillList(HWND dialog)
{
    for (const char* text : {"Line", "AUX1", "Mic"}) Insert(dialog, text);
}

// One row of the table: prepare brings the controls to a starting state and may be null, change is
// the single step under test, and expected is the whole log that step leaves, empty when no
// notification is due.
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
    // The preparation notifies too, for example when it selects a list item, so its messages are
    // dropped before the step under test.
    Seen.clear();
    row.change(dialog);
    EXPECT_EQ(Seen, row.expected);  // nothing has run the event loop in between
    WinDestroyWindow(dialog);
}

// This and the helpers after it do nothing to a control when the table is built: each returns a
// function that acts on the dialog it is given later. That lets one helper serve as a row's
// prepare and as its change.
const auto SetArm = [](MPARAM position) {
    return [position](HWND d) { WinSendDlgItemMsg(d, kSlider, SLM_SETSLIDERINFO, kArm, position); };
};
// The state is passed on as a number, not reduced to ticked or unticked: going from 1 to 7
// notifies although both are nonzero, while setting 7 over 7 does not.
const auto SetCheck = [](MPARAM state) {
    return [state](HWND d) { WinSendDlgItemMsg(d, kCheck, BM_SETCHECK, state, 0); };
};
// With select FALSE the item is deselected, which notifies if it was the selected one.
const auto Select = [](SHORT index, BOOL select) {
    return [index, select](HWND d) { WinSendDlgItemMsg(d, kList, LM_SELECTITEM, MPFROMSHORT(USHORT(index)), select); };
};
// The function keeps the pointer, not a copy of the text, so the text must outlive the table; the
// rows pass string literals.
const auto SetText = [](ULONG id, const char* text) {
    return [id, text](HWND d) { WinSetWindowText(WinWindowFromID(d, id), text); };
};

// clang-format off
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
                       // Both texts do change here, yet the empty expected log says that static
                       // controls send no notification for it.
                       SetText(kLabel, "Port:")(d);
                       SetText(kGroup, "Inputs")(d);
                   },
                   {}}),
    RowName());
// clang-format on

// ---- The user's input ---------------------------------------------------------------

struct InputCase {
    // Becomes the test's name through RowName, so it must be unique within the table and hold only
    // characters that a test name allows.
    const char* name;
    std::function<void(HWND)> prepare;
    std::function<void(HWND)> act;
    MessageLog expected;  // the sent ones arrive during the action, the posted ones after dispatch
};

class UserInput : public PmTest, public ::testing::WithParamInterface<InputCase> {};

// Checks the log twice, since a control's notification is sent during the action while a command
// or close request waits in the queue. For PushButtonClicked the log is empty after the click and
// holds the WM_COMMAND only after dispatching. Dispatching appends to the log, so a row with both
// kinds must list the sent ones first.
TEST_P(UserInput, ReachesTheProcedure)
{
    const InputCase& row = GetParam();
    const HWND dialog = CreateFixture();
    if (row.prepare) row.prepare(dialog);
    Seen.clear();
    row.act(dialog);

    MessageLog sentPart;
    for (const SeenMessage& message : row.expected)
        if (message.sent) sentPart.push_back(message);
    EXPECT_EQ(Seen, sentPart) << "during the action";
    DispatchPosted();
    EXPECT_EQ(Seen, row.expected) << "after dispatching";
    // RecordingProc keeps WM_COMMAND from the default processing, so the dialog must still be up
    // even after Cancel or Escape.
    EXPECT_TRUE(FrameShown(dialog)) << "only the procedure closes a dialog";
    WinDestroyWindow(dialog);
}

// The key goes to the control with this id, but the message may name another: Enter in the entry
// field gives the command of kOk, the default button.
const auto Key = [](ULONG id, UserKey key) { return [id, key](HWND d) { PressKey(d, id, key); }; };
const auto ClickOn = [](ULONG id) { return [id](HWND d) { Click(d, id); }; };
// Used as a row's prepare, to show that a disabled control sends and posts nothing when it is
// clicked, and that Enter does not reach a disabled default button.
const auto Disable = [](ULONG id) { return [id](HWND d) { WinEnableWindow(WinWindowFromID(d, id), FALSE); }; };

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Controls, UserInput,
    ::testing::Values(
        InputCase{"CheckBoxClicked", nullptr, ClickOn(kCheck), {Control(kCheck, BN_CLICKED)}},
        InputCase{"CheckBoxSpace", nullptr, Key(kCheck, UserKey::Space), {Control(kCheck, BN_CLICKED)}},
        InputCase{"DisabledCheckBoxClicked", Disable(kCheck), ClickOn(kCheck), {}},
        InputCase{"SliderDownKey", nullptr, Key(kSlider, UserKey::Down), {Control(kSlider, SLN_CHANGE)}},
        InputCase{"SliderUpKeyAtTheTop", nullptr, Key(kSlider, UserKey::Up), {}},
        InputCase{"EntryFieldTyped", nullptr, [](HWND d) { TypeText(d, kEntry, "ab"); },
                  {Control(kEntry, EN_CHANGE), Control(kEntry, EN_CHANGE)}},
        InputCase{"ListNextItem", [](HWND d) { FillList(d); Select(0, TRUE)(d); }, Key(kList, UserKey::Down),
                  {Control(kList, CBN_EFFECTCHANGE)}},
        InputCase{"PushButtonClicked", nullptr, ClickOn(kCancel), {Command(kCancel, CMDSRC_PUSHBUTTON)}},
        InputCase{"DisabledPushButtonClicked", Disable(kCancel), ClickOn(kCancel), {}},
        InputCase{"EscapeOnASlider", nullptr, Key(kSlider, UserKey::Escape), {Command(DID_CANCEL, CMDSRC_OTHER)}},
        InputCase{"EnterInAnEntryField", nullptr, Key(kEntry, UserKey::Enter), {Command(kOk, CMDSRC_PUSHBUTTON)}},
        InputCase{"KeypadEnterOnACheckBox", nullptr, Key(kCheck, UserKey::KeypadEnter),
                  {Command(kOk, CMDSRC_PUSHBUTTON)}},
        InputCase{"EnterOnAnotherButton", nullptr, Key(kCancel, UserKey::Enter), {Command(kCancel, CMDSRC_PUSHBUTTON)}},
        InputCase{"EnterWhileTheDefaultIsDisabled", Disable(kOk), Key(kEntry, UserKey::Enter), {}},
        InputCase{"CloseRequest", nullptr, RequestClose, {Posted(WM_CLOSE)}},
        // Neither a user change nor a program change: no notification, so a
        // panel writes nothing as the focus passes its sliders.
        InputCase{"FocusMovedRoundWithTab", [](HWND d) { WinSendDlgItemMsg(d, kSlider, SLM_SETSLIDERINFO, kArm, MPARAM(5)); },
                  MoveFocusRound, {}},
        InputCase{"ListOpenedAndClosed", [](HWND d) { FillList(d); Select(1, TRUE)(d); },
                  [](HWND d) { OpenAndCloseList(d, kList); }, {}}),
    RowName());
// clang-format on

}  // namespace
