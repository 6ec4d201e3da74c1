// Control state behind the messages: check states kept exactly, the slider's
// keys, texts cut by characters, enabling. The same on every toolkit.

#include <cstring>
#include <string>

#include "tests/platform/window/pm_fixture.h"

namespace {

using ::PrintTo;  // rows print as their names

// Drives the controls of a fixture dialog by messages and simulated clicks and keys, then reads
// their state back through the window calls. Check boxes, sliders and texts each have a table
// whose rows run as separate tests; enabling is a single sequence. Each test creates its own
// dialog and destroys it at the end, so no control state passes from one to the next. This
// constant is shared by the slider's set and query messages, so both speak of the arm position in
// the same unit.
constexpr MPARAM kArm = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);

// ---- Check boxes -----------------------------------------------------------------------

struct CheckCase {
    const char* name;
    MPARAM given;
    bool click;
    // What BM_QUERYCHECK must return, kept apart from what is shown: 7 and 2 both look checked,
    // yet each must come back as the number that was set.
    ULONG expectedState;
    bool expectedShown;
};

class CheckState : public PmTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckState, IsKeptUntilTheUserClicks)
{
    const CheckCase& row = GetParam();
    const HWND dialog = CreateFixture();
    WinSendDlgItemMsg(dialog, kCheck, BM_SETCHECK, row.given, 0);
    // A click replaces the stored number instead of counting on from it: 7 becomes 0, and 0
    // becomes 1.
    if (row.click) Click(dialog, kCheck);
    EXPECT_EQ(WinSendDlgItemMsg(dialog, kCheck, BM_QUERYCHECK, 0, 0), MRESULT(row.expectedState));
    EXPECT_EQ(ShownChecked(dialog, kCheck), row.expectedShown);
    WinDestroyWindow(dialog);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(States, CheckState,
                         ::testing::Values(CheckCase{"Seven", 7, false, 7, true},
                                           CheckCase{"Two", 2, false, 2, true},
                                           CheckCase{"One", 1, false, 1, true},
                                           CheckCase{"Zero", 0, false, 0, false},
                                           CheckCase{"SevenClicked", 7, true, 0, false},
                                           CheckCase{"ZeroClicked", 0, true, 1, true}),
                         RowName());
// clang-format on

// ---- Sliders -----------------------------------------------------------------------------

struct SliderCase {
    const char* name;
    int from;
    UserKey key;
    // The position after the key, held within the scale: Page Up from 2 ends at 0, and Down on the
    // last position stays there.
    LONG expected;
};

class SliderKeys : public PmTest, public ::testing::WithParamInterface<SliderCase> {};

// Position 0 is at the top: the keys move the arm the way it looks; a page
// is an eighth of the scale. A key that moves nothing notifies nothing.
TEST_P(SliderKeys, MoveTheArmTheWayItLooks)
{
    const SliderCase& row = GetParam();
    const HWND dialog = CreateFixture();
    WinSendDlgItemMsg(dialog, kSlider, SLM_SETSLIDERINFO, kArm, MPARAM(row.from));
    // Drops whatever creating the dialog and placing the arm have logged, so that the log compared
    // below holds only what the key caused.
    Seen.clear();
    PressKey(dialog, kSlider, row.key);
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dialog, kSlider, SLM_QUERYSLIDERINFO, kArm, 0)), row.expected);
    // A row that ends where it began expects an empty log, such as Up at 0; any other expects
    // exactly one SLN_CHANGE, even when the arm jumps many positions, as with End.
    EXPECT_EQ(Seen, row.expected == row.from ? MessageLog{} : MessageLog{Control(kSlider, SLN_CHANGE)});
    WinDestroyWindow(dialog);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Keys, SliderKeys,
    ::testing::Values(SliderCase{"DownFromTheTop", 0, UserKey::Down, 1},
                      SliderCase{"UpTowardTheTop", 5, UserKey::Up, 4},
                      SliderCase{"UpAtTheTop", 0, UserKey::Up, 0},
                      SliderCase{"DownAtTheBottom", kSliderScale - 1, UserKey::Down, kSliderScale - 1},
                      SliderCase{"PageDown", 0, UserKey::PageDown, kSliderScale / 8},
                      SliderCase{"PageUpNearTheTop", 2, UserKey::PageUp, 0},
                      SliderCase{"HomeIsTheTop", 17, UserKey::Home, 0},
                      SliderCase{"EndIsTheBottom", 3, UserKey::End, kSliderScale - 1}),
    RowName());
// clang-format on

// ---- Texts --------------------------------------------------------------------------------

struct TextCase {
    const char* name;
    const char* text;
    // Room in characters with the terminating zero included, so 5 turns "Line In" into "Line" and
    // 1 leaves only the zero.
    LONG cchMax;
    const char* expected;
    // The returned length, without the zero: two euro signs count as 2 although they take six
    // bytes.
    LONG characters;
};

class TextCut : public PmTest, public ::testing::WithParamInterface<TextCase> {};

// Every kind of window with a text gives it back cut by characters, never
// inside a UTF-8 sequence, and counts its length in characters.
TEST_P(TextCut, CountsCharactersNotBytes)
{
    const TextCase& row = GetParam();
    const HWND dialog = CreateFixture();
    // The dialog's own title goes through the same checks as the texts of its controls.
    for (const HWND window :
         {dialog, WinWindowFromID(dialog, kGroup), WinWindowFromID(dialog, kLabel), WinWindowFromID(dialog, kCheck),
          WinWindowFromID(dialog, kOk), WinWindowFromID(dialog, kEntry)}) {
        // Adds the window to any failure message, since one row runs through several of them.
        SCOPED_TRACE(testing::Message() << "window " << window);
        // Stops the test on failure, because the checks below would then compare some earlier
        // text.
        ASSERT_TRUE(WinSetWindowText(window, row.text));
        // Sized for 40 characters, above the largest cchMax in the table, 32.
        char buffer[TextBytes(40)];
        // Fills the buffer with nonzero bytes so that a missing terminator shows up in the
        // comparison. With cchMax 1 the query must still write a zero into the first byte.
        std::memset(buffer, 'x', sizeof buffer);
        const LONG length = WinQueryWindowText(window, row.cchMax, buffer);
        EXPECT_STREQ(buffer, row.expected);
        EXPECT_EQ(length, row.characters);
    }
    WinDestroyWindow(dialog);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Texts, TextCut,
    ::testing::Values(TextCase{"FitsWhole", "Line In", 32, "Line In", 7},
                      TextCase{"CutToTheBuffer", "Line In", 5, "Line", 4},
                      TextCase{"OnlyTheZero", "Line In", 1, "", 0},
                      TextCase{"Empty", "", 32, "", 0},
                      TextCase{"TwoByteCharacters", "Grüße aus Köln", 6, "Grüße", 5},
                      TextCase{"ThreeByteCharacters", "€€€€", 3, "€€", 2},
                      TextCase{"FourByteCharacters", "𝄞𝄞𝄞", 3, "𝄞𝄞", 2},
                      TextCase{"AmpersandIsPlain", "Tape & CD", 32, "Tape & CD", 9}),
    RowName());
// clang-format on

// ---- Enabling ------------------------------------------------------------------------------

TEST_F(PmTest, EnablingIsEachWindowsOwn)
{
    const HWND dialog = CreateFixture();
    const HWND check = WinWindowFromID(dialog, kCheck);
    EXPECT_TRUE(WinIsWindowEnabled(check));
    WinEnableWindow(check, FALSE);
    EXPECT_FALSE(WinIsWindowEnabled(check));
    // The dialog is disabled before the check box is enabled again, so the next call has to take
    // effect under a disabled parent.
    WinEnableWindow(dialog, FALSE);
    WinEnableWindow(check, TRUE);
    EXPECT_TRUE(WinIsWindowEnabled(check)) << "its own state, whatever its dialog's";
    // Enabling the child must not enable its dialog along with it.
    EXPECT_FALSE(WinIsWindowEnabled(dialog));
    WinDestroyWindow(dialog);
}

}  // namespace
