// Control state behind the messages: check states kept exactly, the slider's
// direction and range, the lists, texts cut by characters, enabling.

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QComboBox>
#include <QSlider>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/window/qt/qt.h"
#include "tests/platform/window/pm_fixture.h"

namespace {

using ::PrintTo;  // rows print as their names

constexpr MPARAM kArm = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);

// ---- Check boxes -----------------------------------------------------------------------

struct CheckCase {
    const char* name;
    MPARAM given;
    bool click;
    ULONG expectedState;
    bool expectedShown;
};

class CheckState : public PmTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckState, IsKeptUntilTheUserClicks)
{
    const CheckCase& row = GetParam();
    const HWND dialog = CreateFixture();
    WinSendDlgItemMsg(dialog, kCheck, BM_SETCHECK, row.given, 0);
    auto* box = static_cast<QAbstractButton*>(Widget(dialog, kCheck));
    if (row.click) QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(WinSendDlgItemMsg(dialog, kCheck, BM_QUERYCHECK, 0, 0), MRESULT(row.expectedState));
    EXPECT_EQ(box->isChecked(), row.expectedShown);
    WinDestroyWindow(dialog);
}

INSTANTIATE_TEST_SUITE_P(States, CheckState,
                         ::testing::Values(CheckCase{"Seven", 7, false, 7, true},
                                           CheckCase{"Two", 2, false, 2, true},
                                           CheckCase{"One", 1, false, 1, true},
                                           CheckCase{"Zero", 0, false, 0, false},
                                           CheckCase{"SevenClicked", 7, true, 0, false},
                                           CheckCase{"ZeroClicked", 0, true, 1, true}),
                         RowName());

// ---- Sliders -----------------------------------------------------------------------------

struct SliderCase {
    const char* name;
    int from;
    std::function<void(QSlider*)> act;
    LONG expected;
};

class SliderMotion : public PmTest, public ::testing::WithParamInterface<SliderCase> {};

// Position 0 is at the top: the keys and the mouse move the arm the way it looks.
TEST_P(SliderMotion, FollowsWhatTheUserSees)
{
    const SliderCase& row = GetParam();
    const HWND dialog = CreateFixture();
    WinSendDlgItemMsg(dialog, kSlider, SLM_SETSLIDERINFO, kArm, MPARAM(row.from));
    row.act(static_cast<QSlider*>(Widget(dialog, kSlider)));
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dialog, kSlider, SLM_QUERYSLIDERINFO, kArm, 0)), row.expected);
    WinDestroyWindow(dialog);
}

const auto Press = [](Qt::Key key) { return [key](QSlider* s) { QTest::keyClick(s, key); }; };
const auto ClickAt = [](double fromTop) {
    return [fromTop](QSlider* s) { QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() / 2, int(s->height() * fromTop))); };
};

INSTANTIATE_TEST_SUITE_P(
    KeysAndMouse, SliderMotion,
    ::testing::Values(SliderCase{"DownFromTheTop", 0, Press(Qt::Key_Down), 1},
                      SliderCase{"UpTowardTheTop", 5, Press(Qt::Key_Up), 4},
                      SliderCase{"UpAtTheTop", 0, Press(Qt::Key_Up), 0},
                      SliderCase{"DownAtTheBottom", kSliderScale - 1, Press(Qt::Key_Down), kSliderScale - 1},
                      SliderCase{"PageDown", 0, Press(Qt::Key_PageDown), kSliderScale / 8},
                      SliderCase{"HomeIsTheTop", 17, Press(Qt::Key_Home), 0},
                      SliderCase{"EndIsTheBottom", 3, Press(Qt::Key_End), kSliderScale - 1},
                      SliderCase{"ClickNearTheBottom", 0, ClickAt(0.95), kSliderScale / 8},
                      SliderCase{"ClickNearTheTop", kSliderScale - 1, ClickAt(0.05), kSliderScale - 1 - kSliderScale / 8}),
    RowName());

// ---- Drop-down lists ----------------------------------------------------------------------

TEST_F(PmTest, ListIsOnlyPicked)
{
    const HWND dialog = CreateFixture();
    EXPECT_FALSE(static_cast<QComboBox*>(Widget(dialog, kList))->isEditable()) << "the user only picks";
    WinDestroyWindow(dialog);
}

// ---- Texts --------------------------------------------------------------------------------

struct TextCase {
    const char* name;
    const char* text;
    LONG cchMax;
    const char* expected;
};

class TextCut : public PmTest, public ::testing::WithParamInterface<TextCase> {};

// Every kind of window with a text gives it back cut by characters, never
// inside a UTF-8 sequence, and counts its length in characters.
TEST_P(TextCut, CountsCharactersNotBytes)
{
    const TextCase& row = GetParam();
    const HWND dialog = CreateFixture();
    for (const HWND window : {dialog, WinWindowFromID(dialog, kGroup), WinWindowFromID(dialog, kLabel),
                              WinWindowFromID(dialog, kCheck), WinWindowFromID(dialog, kOk), WinWindowFromID(dialog, kEntry)}) {
        SCOPED_TRACE(testing::Message() << "window " << window);
        ASSERT_TRUE(WinSetWindowText(window, row.text));
        char buffer[TextBytes(40)];
        std::memset(buffer, 'x', sizeof buffer);
        const LONG length = WinQueryWindowText(window, row.cchMax, buffer);
        EXPECT_STREQ(buffer, row.expected);
        EXPECT_EQ(length, LONG(QString::fromUtf8(row.expected).toUcs4().size()));
    }
    WinDestroyWindow(dialog);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextCut,
    ::testing::Values(TextCase{"FitsWhole", "Line In", 32, "Line In"},
                      TextCase{"CutToTheBuffer", "Line In", 5, "Line"},
                      TextCase{"OnlyTheZero", "Line In", 1, ""},
                      TextCase{"Empty", "", 32, ""},
                      TextCase{"TwoByteCharacters", "Grüße aus Köln", 6, "Grüße"},
                      TextCase{"ThreeByteCharacters", "€€€€", 3, "€€"},
                      TextCase{"FourByteCharacters", "𝄞𝄞𝄞", 3, "𝄞𝄞"},
                      TextCase{"AmpersandIsPlain", "Tape & CD", 32, "Tape & CD"}),
    RowName());

// ---- Enabling ------------------------------------------------------------------------------

TEST_F(PmTest, EnablingIsEachWindowsOwn)
{
    const HWND dialog = CreateFixture();
    const HWND check = WinWindowFromID(dialog, kCheck);
    EXPECT_TRUE(WinIsWindowEnabled(check));
    WinEnableWindow(check, FALSE);
    EXPECT_FALSE(WinIsWindowEnabled(check));
    EXPECT_FALSE(PmWidget(check)->isEnabled());
    WinEnableWindow(dialog, FALSE);
    WinEnableWindow(check, TRUE);
    EXPECT_TRUE(WinIsWindowEnabled(check)) << "its own state, whatever its dialog's";
    EXPECT_FALSE(PmWidget(check)->isEnabled()) << "and still no input while the dialog is disabled";
    WinEnableWindow(dialog, TRUE);
    EXPECT_TRUE(PmWidget(check)->isEnabled());
    WinDestroyWindow(dialog);
}

}  // namespace

namespace {

int UnitsX(int units) { return int(std::lround(units * QFontMetrics(QApplication::font()).averageCharWidth() / 4.0)); }
int UnitsY(int units) { return int(std::lround(units * QFontMetrics(QApplication::font()).height() / 8.0)); }

// Rectangles drawn for another font: a control whose content needs more room
// grows away from its aligned edge, so nothing is cut off.
TEST_F(PmTest, ControlsGrowToTheirContentFromTheirAlignedEdge)
{
    constexpr SHORT kHeight = 60;
    constexpr DLGITEM items[] = {
        {1, WC_BUTTON, WS_VISIBLE | BS_AUTOCHECKBOX, 4, 40, 8, 2, "Bypass", 0},
        {2, WC_STATIC, WS_VISIBLE | SS_TEXT | DT_RIGHT, 40, 40, 6, 8, "Lock Rate:", 0},
        {3, WC_STATIC, WS_VISIBLE | SS_TEXT | DT_CENTER, 60, 20, 6, 8, "+20dB", 0},
        {4, WC_ENTRYFIELD, WS_VISIBLE | ES_MARGIN, 4, 4, 40, 2, "", 0},
    };
    const DLGTEMPLATE narrow = {1, WS_VISIBLE, 0, 10, 10, 100, kHeight, "", items, std::size(items)};
    const HWND dialog = CreateFixture(HWND_DESKTOP, &narrow);
    const auto drawn = [&](const DLGITEM& item) {  // the template's rectangle in pixels
        return QRect(QPoint(UnitsX(item.x), UnitsY(kHeight) - UnitsY(item.y + item.cy)),
                     QPoint(UnitsX(item.x + item.cx) - 1, UnitsY(kHeight) - UnitsY(item.y) - 1));
    };
    const auto shown = [&](ULONG id) { return Widget(dialog, id)->geometry(); };
    const auto textWidth = [](const char* text) { return QFontMetrics(QApplication::font()).horizontalAdvance(text); };

    EXPECT_EQ(shown(1).left(), drawn(items[0]).left()) << "a check box keeps its left edge";
    EXPECT_GT(shown(1).width(), textWidth("Bypass"));
    EXPECT_NEAR(shown(1).center().y(), drawn(items[0]).center().y(), 1);
    EXPECT_EQ(shown(2).right(), drawn(items[1]).right()) << "a right-aligned text keeps its right edge";
    EXPECT_GE(shown(2).width(), textWidth("Lock Rate:"));
    EXPECT_NEAR(shown(3).center().x(), drawn(items[2]).center().x(), 1) << "a centred text keeps its middle";
    EXPECT_GE(shown(3).width(), textWidth("+20dB"));
    EXPECT_EQ(shown(4).width(), drawn(items[3]).width()) << "an entry field keeps its width";
    EXPECT_EQ(shown(4).height(), Widget(dialog, 4)->sizeHint().height());
    EXPECT_NEAR(shown(4).center().y(), drawn(items[3]).center().y(), 1);
    WinDestroyWindow(dialog);
}

}  // namespace
