// What only the Qt widgets have: placement in pixels from dialog units, the
// stacking and focus policies, growing to the content, a drag, a click on a
// slider's groove, the modal state of the other windows.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <iterator>
#include <string>

#include "platform/window/qt/qt.h"
#include "tests/platform/window/pm_fixture.h"

namespace {

using ::PrintTo;  // rows print as their names

constexpr MPARAM kArm = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);

// The conversion stated once more, from the font's metrics: across, a quarter
// of the letters' average width.
double LetterWidth()
{
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    return QFontMetricsF(QApplication::font()).horizontalAdvance(letters) / 52.0;
}
int UnitsX(int units) { return int(std::lround(units * LetterWidth() / 4.0)); }
int UnitsY(int units) { return int(std::lround(units * QFontMetrics(QApplication::font()).height() / 8.0)); }

DLGTEMPLATE WithPosition(SHORT x, SHORT y)
{
    DLGTEMPLATE dialog = FixtureDialog;
    dialog.x = x;
    dialog.y = y;
    return dialog;
}

// ---- Placement -------------------------------------------------------------------------

// A control at known units lands where the font's metrics put it, y counted
// upward from the lower edge of the client area.
TEST_F(PmTest, ControlsArePlacedInDialogUnits)
{
    const HWND dialog = CreateFixture();
    const QWidget* frame = PmWidget(dialog);
    EXPECT_EQ(frame->size(), QSize(UnitsX(160), UnitsY(116))) << "the template's size is the client area";
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize()) << "the user cannot resize it";

    const QRect slider = Widget(dialog, kSlider)->geometry();  // 6, 20, 16 x 70
    EXPECT_EQ(slider,
              QRect(QPoint(UnitsX(6), UnitsY(116) - UnitsY(90)), QPoint(UnitsX(22) - 1, UnitsY(116) - UnitsY(20) - 1)));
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

TEST_F(PmTest, AControlWithoutATabStopTakesTheFocusOnlyByAClick)
{
    const HWND dialog = CreateFixture();
    EXPECT_EQ(Widget(dialog, kQuietCheck)->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(Widget(dialog, kLabel)->focusPolicy(), Qt::NoFocus);
    WinDestroyWindow(dialog);
}

// A dialog of the desktop is placed on the primary screen's available area,
// and moved the least needed to lie on it whole, with its frame.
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
    // The client area is placed by the template; moved, the whole frame lies at the edge.
    const QRect client = PmWidget(hwnd)->geometry(), outer = PmWidget(hwnd)->frameGeometry();
    const auto offset = [](Lands lands, int placed, int room) {
        return lands == Lands::AsPlaced ? placed : lands == Lands::AtTheNearEdge ? 0 : room;
    };
    const QRect& across = row.horizontally == Lands::AsPlaced ? client : outer;
    const QRect& upward = row.vertically == Lands::AsPlaced ? client : outer;
    EXPECT_EQ(across.left() - area.left(), offset(row.horizontally, UnitsX(row.x), area.width() - across.width()));
    EXPECT_EQ(area.bottom() - upward.bottom(), offset(row.vertically, UnitsY(row.y), area.height() - upward.height()));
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

// ---- Input only a pointer gives ------------------------------------------------------------

// A click on the groove moves the arm a page toward the click.
struct GrooveClick {
    const char* name;
    int from;
    double fromTop;  // where along the slider
    LONG expected;
};

class SliderGroove : public PmTest, public ::testing::WithParamInterface<GrooveClick> {};

TEST_P(SliderGroove, AClickMovesAPageTowardIt)
{
    const GrooveClick& row = GetParam();
    const HWND dialog = CreateFixture();
    WinSendDlgItemMsg(dialog, kSlider, SLM_SETSLIDERINFO, kArm, MPARAM(row.from));
    QWidget* slider = Widget(dialog, kSlider);
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, int(slider->height() * row.fromTop)));
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dialog, kSlider, SLM_QUERYSLIDERINFO, kArm, 0)), row.expected);
    WinDestroyWindow(dialog);
}

INSTANTIATE_TEST_SUITE_P(Clicks, SliderGroove,
                         ::testing::Values(GrooveClick{"NearTheBottom", 0, 0.95, kSliderScale / 8},
                                           GrooveClick{"NearTheTop", kSliderScale - 1, 0.05,
                                                       kSliderScale - 1 - kSliderScale / 8}),
                         RowName());

// A drag notifies on every increment it passes, while the arm is still held,
// and not again when it is let go.
TEST_F(PmTest, SliderDragNotifiesEveryIncrement)
{
    const HWND dialog = CreateFixture();
    auto* slider = static_cast<QSlider*>(Widget(dialog, kSlider));
    std::vector<LONG> arms;
    Reaction = [&](HWND d, ULONG msg, MPARAM, MPARAM) {
        if (msg == WM_CONTROL) arms.push_back(LONGFROMMR(WinSendDlgItemMsg(d, kSlider, SLM_QUERYSLIDERINFO, kArm, 0)));
    };

    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Vertical;
    option.maximum = slider->maximum();
    option.upsideDown = false;  // where 0 is drawn does not matter for the handle at 0
    const QPoint grip =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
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

// ---- State the widgets keep ------------------------------------------------------------------

TEST_F(PmTest, ListIsOnlyPicked)
{
    const HWND dialog = CreateFixture();
    EXPECT_FALSE(static_cast<QComboBox*>(Widget(dialog, kList))->isEditable()) << "the user only picks";
    WinDestroyWindow(dialog);
}

TEST_F(PmTest, AControlOfADisabledDialogTakesNoInput)
{
    const HWND dialog = CreateFixture();
    const HWND check = WinWindowFromID(dialog, kCheck);
    WinEnableWindow(check, FALSE);
    EXPECT_FALSE(PmWidget(check)->isEnabled());
    WinEnableWindow(dialog, FALSE);
    WinEnableWindow(check, TRUE);
    EXPECT_FALSE(PmWidget(check)->isEnabled()) << "enabled itself, but not while its dialog is disabled";
    WinEnableWindow(dialog, TRUE);
    EXPECT_TRUE(PmWidget(check)->isEnabled());
    WinDestroyWindow(dialog);
}

// Typing in the middle of a field keeps the cursor where it is: the text the
// program is told of is not set back on the widget.
TEST_F(PmTest, TypingInTheMiddleOfAFieldKeepsTheCursor)
{
    const HWND dialog = CreateFixture();
    WinSetWindowText(WinWindowFromID(dialog, kEntry), "534");
    QWidget* field = Widget(dialog, kEntry);
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClicks(field, "0x");
    char text[TextBytes(16)];
    WinQueryWindowText(WinWindowFromID(dialog, kEntry), 16, text);
    EXPECT_STREQ(text, "0x534");
    WinDestroyWindow(dialog);
}

// ---- Names cut to fit ------------------------------------------------------------------------

constexpr const char* kLongName = "A name far longer than the box that shows it";

// A group box's title cut to fit is read whole in its tooltip, unless the
// program gave the box a tooltip of its own.
TEST_F(PmTest, ACutGroupTitleIsWholeInTheTooltip)
{
    const HWND dialog = CreateFixture();
    const HWND group = WinWindowFromID(dialog, kGroup);
    EXPECT_EQ(Widget(dialog, kGroup)->toolTip(), QString()) << "\"Source\" fits";
    WinSetWindowText(group, kLongName);
    EXPECT_EQ(Widget(dialog, kGroup)->toolTip(), QString::fromUtf8(kLongName));
    WinSendMsg(group, WM_SETTOOLTIP, reinterpret_cast<MPARAM>("Source: no access"), 0);
    EXPECT_EQ(Widget(dialog, kGroup)->toolTip(), QStringLiteral("Source: no access"));
    WinSendMsg(group, WM_SETTOOLTIP, 0, 0);
    EXPECT_EQ(Widget(dialog, kGroup)->toolTip(), QString::fromUtf8(kLongName));
    WinSetWindowText(group, "Mic");
    EXPECT_EQ(Widget(dialog, kGroup)->toolTip(), QString());
    WinDestroyWindow(dialog);
}

// A list's items cut to fit are read whole: the selected one in the closed
// list's tooltip, each in its own in the list that drops down.
TEST_F(PmTest, CutListItemsAreWholeInTheirTooltips)
{
    const HWND dialog = CreateFixture();
    for (const char* item : {"Line", kLongName})
        WinSendDlgItemMsg(dialog, kList, LM_INSERTITEM, MPFROMSHORT(USHORT(LIT_END)), reinterpret_cast<MPARAM>(item));
    const auto* list = static_cast<const QComboBox*>(Widget(dialog, kList));
    EXPECT_EQ(list->itemData(0, Qt::ToolTipRole), QVariant());
    EXPECT_EQ(list->itemData(1, Qt::ToolTipRole).toString(), QString::fromUtf8(kLongName));
    WinSendDlgItemMsg(dialog, kList, LM_SELECTITEM, 1, TRUE);
    EXPECT_EQ(list->toolTip(), QString::fromUtf8(kLongName));
    WinSendDlgItemMsg(dialog, kList, LM_SELECTITEM, 0, TRUE);
    EXPECT_EQ(list->toolTip(), QString());
    WinDestroyWindow(dialog);
}

// ---- What assistive technology reads of a slider ----------------------------------------------

// The fixture's slider given a scale as a DAC's: 0 dB at the top, 1.5 dB
// down a step, two positions a step.
struct ValueCase {
    const char* name;
    double asked;  // set from outside
    int position;  // where the arm goes: the nearest step's first position
};

class SliderValue : public PmTest, public ::testing::WithParamInterface<ValueCase> {
protected:
    QAccessibleValueInterface* ScaledSlider(HWND dialog)
    {
        WinSendDlgItemMsg(dialog, kSlider, WM_SETACCESSIBLESCALE, MPFROM2SHORT(0, USHORT(-15)), 2);
        QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(Widget(dialog, kSlider));
        return slider ? slider->valueInterface() : nullptr;
    }
};

TEST_F(SliderValue, IsTheLevelOfTheStepTheArmIsOn)
{
    const HWND dialog = CreateFixture();
    QAccessibleValueInterface* value = ScaledSlider(dialog);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->maximumValue().toDouble(), 0.0);
    EXPECT_EQ(value->minimumValue().toDouble(), -22.5) << "position 31 is step 15";
    EXPECT_EQ(value->minimumStepSize().toDouble(), 1.5);
    for (const auto& [position, level] : {std::pair{0, 0.0}, {5, -3.0}, {6, -4.5}, {31, -22.5}}) {
        WinSendDlgItemMsg(dialog, kSlider, SLM_SETSLIDERINFO, kArm, MPARAM(position));
        EXPECT_EQ(value->currentValue().toDouble(), level) << "position " << position;
    }
    WinDestroyWindow(dialog);
}

TEST_P(SliderValue, SetFromOutsideGoesToTheNearestStep)
{
    const ValueCase& row = GetParam();
    const HWND dialog = CreateFixture();
    QAccessibleValueInterface* value = ScaledSlider(dialog);
    ASSERT_NE(value, nullptr);
    WinSendDlgItemMsg(dialog, kSlider, SLM_SETSLIDERINFO, kArm, 9);
    Seen.clear();
    value->setCurrentValue(row.asked);
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dialog, kSlider, SLM_QUERYSLIDERINFO, kArm, 0)), row.position);
    EXPECT_EQ(Seen, row.position == 9 ? MessageLog{} : MessageLog{Control(kSlider, SLN_CHANGE)}) << "as a key would";
    WinDestroyWindow(dialog);
}

INSTANTIATE_TEST_SUITE_P(Values, SliderValue,
                         ::testing::Values(ValueCase{"OneStepLouder", -4.5, 6}, ValueCase{"OneStepQuieter", -7.5, 10},
                                           ValueCase{"BetweenStepsToTheNearer", -8.4, 12},
                                           ValueCase{"TheSameStepKeepsThePosition", -6.0, 8},
                                           ValueCase{"AboveTheTop", 5.0, 0}, ValueCase{"BelowTheBottom", -100.0, 30}),
                         RowName());

// Without a scale the value is the arm's position.
TEST_F(PmTest, ASliderWithoutAScaleTellsItsPosition)
{
    const HWND dialog = CreateFixture();
    WinSendDlgItemMsg(dialog, kSlider, SLM_SETSLIDERINFO, kArm, 7);
    QAccessibleValueInterface* value = QAccessible::queryAccessibleInterface(Widget(dialog, kSlider))->valueInterface();
    EXPECT_EQ(value->currentValue().toDouble(), 7.0);
    EXPECT_EQ(value->maximumValue().toDouble(), double(kSliderScale - 1));
    value->setCurrentValue(12.0);
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dialog, kSlider, SLM_QUERYSLIDERINFO, kArm, 0)), 12);
    WinDestroyWindow(dialog);
}

// ---- What assistive technology reads of an entry field -------------------------------------

enum class Side { Before, At, After };

struct TextQuery {
    const char* name;
    const char* text;
    int offset;
    QAccessible::TextBoundaryType boundary;
    Side side;
    const char* found;
    int start, end;
};

QString Ask(QAccessibleTextInterface* text, const TextQuery& row, int* start, int* end)
{
    switch (row.side) {
    case Side::Before: return text->textBeforeOffset(row.offset, row.boundary, start, end);
    case Side::At: return text->textAtOffset(row.offset, row.boundary, start, end);
    case Side::After: break;
    }
    return text->textAfterOffset(row.offset, row.boundary, start, end);
}

class EntryText : public PmTest, public ::testing::WithParamInterface<TextQuery> {
protected:
    QAccessibleTextInterface* FieldText(HWND dialog, const char* text)
    {
        WinSetWindowText(WinWindowFromID(dialog, kEntry), text);
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(Widget(dialog, kEntry));
        return field ? field->textInterface() : nullptr;
    }
};

TEST_P(EntryText, AnswersTheItemAroundAnOffset)
{
    const TextQuery& row = GetParam();
    const HWND dialog = CreateFixture();
    QAccessibleTextInterface* text = FieldText(dialog, row.text);
    ASSERT_NE(text, nullptr);
    int start = -9, end = -9;
    EXPECT_EQ(Ask(text, row, &start, &end), QString::fromUtf8(row.found));
    EXPECT_EQ(start, row.start);
    EXPECT_EQ(end, row.end);
    WinDestroyWindow(dialog);
}

constexpr auto kChar = QAccessible::CharBoundary;
constexpr auto kWord = QAccessible::WordBoundary;
constexpr auto kSentence = QAccessible::SentenceBoundary;
constexpr auto kLine = QAccessible::LineBoundary;

INSTANTIATE_TEST_SUITE_P(Queries, EntryText,
                         ::testing::Values(
                             // The query that never returned on Qt's own interface: nothing is at the end.
                             TextQuery{"WordAtTheEnd", "534", 3, kWord, Side::At, "", 3, 3},
                             TextQuery{"WordBeforeTheEnd", "534", 3, kWord, Side::Before, "534", 0, 3},
                             TextQuery{"WordAtTheStart", "534", 0, kWord, Side::At, "534", 0, 3},
                             TextQuery{"SentenceAtTheEnd", "534", 3, kSentence, Side::At, "", 3, 3},
                             TextQuery{"LineAtTheEnd", "534", 3, kLine, Side::At, "534", 0, 3},
                             TextQuery{"NoLineAfterTheOnlyOne", "534", 1, kLine, Side::After, "", 1, 1},
                             TextQuery{"GapBetweenWords", "Line In", 4, kWord, Side::At, " ", 4, 5},
                             TextQuery{"WordAfterTheGap", "Line In", 4, kWord, Side::After, "In", 5, 7},
                             TextQuery{"GapBeforeASecondWord", "Line In", 5, kWord, Side::Before, " ", 4, 5},
                             TextQuery{"FirstOfTwoSentences", "Hi. Yes.", 1, kSentence, Side::At, "Hi. ", 0, 4},
                             TextQuery{"OneCharacter", "5", 0, kChar, Side::At, "5", 0, 1},
                             TextQuery{"CharacterBeforeTheEnd", "5", 1, kChar, Side::Before, "5", 0, 1},
                             TextQuery{"NoCharacterAtTheEnd", "5", 1, kChar, Side::At, "", 1, 1},
                             TextQuery{"MinusOneIsTheEnd", "Tape", -1, kChar, Side::Before, "e", 3, 4},
                             TextQuery{"NoCharacterBeforeTheStart", "Tape", 0, kChar, Side::Before, "", 0, 0},
                             TextQuery{"EmptyField", "", 0, kWord, Side::At, "", 0, 0},
                             TextQuery{"EmptyFieldsLine", "", 0, kLine, Side::At, "", 0, 0},
                             TextQuery{"PastTheEnd", "Tape", 9, kWord, Side::At, "", -1, -1}),
                         RowName());

// Every query at every offset of the empty, a one-character and a full
// field answers, and what it answers is the text between its offsets.
TEST_F(EntryText, EveryQueryAnswersWithTheTextBetweenItsOffsets)
{
    const HWND dialog = CreateFixture();
    for (const char* content : {"", "5", "Line In two. Mic 534."}) {
        QAccessibleTextInterface* text = FieldText(dialog, content);
        ASSERT_NE(text, nullptr);
        const QString whole = QString::fromUtf8(content);
        for (const auto boundary :
             {kChar, kWord, kSentence, QAccessible::ParagraphBoundary, kLine, QAccessible::NoBoundary})
            for (const Side side : {Side::Before, Side::At, Side::After})
                for (int offset = -1; offset <= int(whole.size()) + 1; ++offset) {
                    int start = -9, end = -9;
                    const QString found = Ask(text, {"", content, offset, boundary, side, "", 0, 0}, &start, &end);
                    SCOPED_TRACE(testing::Message() << '"' << content << "\" at " << offset << ", boundary " << boundary
                                                    << ", side " << int(side));
                    if (start == -1) {
                        EXPECT_TRUE(found.isEmpty());
                        EXPECT_EQ(end, -1);
                        continue;
                    }
                    EXPECT_LE(start, end);
                    EXPECT_EQ(found, whole.mid(start, end - start));
                    const int at = offset == -1 ? int(whole.size()) : offset;  // -1 is the end
                    if (side == Side::At && !found.isEmpty()) {
                        EXPECT_TRUE(start <= at && at <= end);
                    }
                }
    }
    WinDestroyWindow(dialog);
}

// An edit through the interface is an edit of the field: the dialog hears of it.
TEST_F(EntryText, AnEditThroughTheInterfaceReachesTheDialog)
{
    const HWND dialog = CreateFixture();
    WinSetWindowText(WinWindowFromID(dialog, kEntry), "534");
    Seen.clear();
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(Widget(dialog, kEntry));
    ASSERT_NE(field->editableTextInterface(), nullptr);
    field->editableTextInterface()->replaceText(0, 1, QStringLiteral("E8"));
    char text[TextBytes(16)];
    WinQueryWindowText(WinWindowFromID(dialog, kEntry), 16, text);
    EXPECT_STREQ(text, "E834");
    EXPECT_EQ(Seen, MessageLog{Control(kEntry, EN_CHANGE)});
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Value), QStringLiteral("E834"));
    WinDestroyWindow(dialog);
}

TEST_F(PmTest, TheOtherWindowsTakeNoInputDuringAModalRun)
{
    const HWND dialog = CreateFixture();
    const QWidget* modalDuringLoop = nullptr;
    Reaction = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM) {
        modalDuringLoop = QApplication::activeModalWidget();
        if (msg == WM_COMMAND) WinDismissDlg(hwnd, SHORT1FROMMP(mp1));
    };
    EXPECT_EQ(RunModal(dialog, [&] { QTest::mouseClick(Widget(dialog, kCancel), Qt::LeftButton); }), ULONG(kCancel));
    EXPECT_EQ(modalDuringLoop, PmWidget(dialog));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "and all of them again after it";
    WinDestroyWindow(dialog);
}

}  // namespace
