// The stored window position, on the screens of screens.json: "small"
// (800 x 600, the primary one) and "large" (1024 x 768) well to its right,
// with a gap between them.

#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <optional>
#include <string>

#include "platform/profile/prf.h"
#include "platform/window/qt/qt.h"
#include "tests/platform/window/pm_fixture.h"

namespace {

using ::PrintTo;  // rows print as their names

constexpr const char* kApp = "PmTest";
constexpr const char* kKey = "WindowPos";

std::string Stored()
{
    char text[TextBytes(64)] = "";
    PrfQueryProfileString(HINI_USERPROFILE, kApp, kKey, nullptr, text, 64);
    return text;
}

QRect Area(const char* screen)
{
    for (const QScreen* each : QGuiApplication::screens())
        if (each->name() == QLatin1String(screen)) return each->availableGeometry();
    ADD_FAILURE() << "no screen " << screen << " (screens.json)";
    return {};
}

TEST_F(PmTest, StoredPositionIsTheFramesTopLeftAndSize)
{
    const HWND dialog = CreateFixture();
    QWidget* frame = PmWidget(dialog);
    frame->move(123, 45);
    ASSERT_TRUE(WinStoreWindowPos(kApp, kKey, dialog));
    EXPECT_EQ(Stored(), "123 45 " + std::to_string(frame->width()) + " " + std::to_string(frame->height()));
    WinDestroyWindow(dialog);
}

struct RestoreCase {
    const char* name;
    std::string stored;  // "" = no entry
    bool restored;
};

class RestorePosition : public PmTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestorePosition, MovesTheFrameOnlyWhereItCanBeReached)
{
    const RestoreCase& row = GetParam();
    const HWND dialog = CreateFixture();
    QWidget* frame = PmWidget(dialog);
    const QPoint templatePosition = frame->pos();
    const QSize templateSize = frame->size();
    const std::string key = std::string("Restore") + row.name;  // nothing deletes a key
    if (!row.stored.empty()) PrfWriteProfileString(HINI_USERPROFILE, kApp, key.c_str(), row.stored.c_str());

    EXPECT_EQ(WinRestoreWindowPos(kApp, key.c_str(), dialog), row.restored ? TRUE : FALSE);
    EXPECT_EQ(frame->pos(), row.restored ? QPoint(70, 80) : templatePosition);
    EXPECT_EQ(frame->size(), templateSize) << "the size always follows the template";
    WinDestroyWindow(dialog);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Texts, RestorePosition,
    ::testing::Values(RestoreCase{"NoEntry", "", false},
                      RestoreCase{"Stored", "70 80 400 300", true},
                      RestoreCase{"StoredSizeDiffers", "70 80 10 10", true},
                      RestoreCase{"ThreeNumbers", "70 80 400", false},
                      RestoreCase{"FiveNumbers", "70 80 400 300 1", false},
                      RestoreCase{"Words", "left top wide high", false},
                      RestoreCase{"TwoSpaces", "70  80 400 300", false},
                      RestoreCase{"TrailingText", "70 80 400 300px", false},
                      RestoreCase{"ZeroWidth", "70 80 0 300", false},
                      RestoreCase{"FarOffTheRight", "100000 80 400 300", false},
                      RestoreCase{"FarAboveTheTop", "70 -5000 400 300", false},
                      RestoreCase{"FarOffTheLeft", "-5000 80 400 300", false},
                      // No arithmetic may overflow on what a broken or forged entry holds.
                      RestoreCase{"NearTheLargestInt", "2147483600 2147483600 400 300", false},
                      RestoreCase{"NearTheSmallestInt", "-2147483600 80 400 300", false},
                      RestoreCase{"LargestSize", "70 80 2147483647 2147483647", false},
                      RestoreCase{"PastTheInt", "2147483648 80 400 300", false}),
    RowName());
// clang-format on

// A window that shows only a sliver on every screen could not be reached and
// keeps its place. One that can be reached is moved the least needed to lie
// wholly on the screen that holds most of it, where it fits there: saved on
// a larger screen, its buttons at the foot would be off this one.
struct Placement {
    const char* name;
    // Where it was stored and where it must land, from the screens' areas
    // and the frame's size; nullopt: not restored.
    QPoint (*stored)(const QRect& small, const QRect& large, const QSize& frame);
    std::optional<QPoint> (*lands)(const QRect& small, const QRect& large, const QSize& frame);
};

class RestoredOnScreen : public PmTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(RestoredOnScreen, LiesWhollyOnTheScreenThatHoldsMostOfIt)
{
    const Placement& row = GetParam();
    const HWND dialog = CreateFixture();
    QWidget* frame = PmWidget(dialog);
    const QRect small = Area("small"), large = Area("large");
    ASSERT_TRUE(frame->width() < small.width() && frame->height() < small.height()) << "the fixture fits";
    // The whole frame, with the window manager's part, lies on the screen.
    const QSize outer = frame->frameGeometry().size();
    const QPoint stored = row.stored(small, large, outer);
    const std::optional<QPoint> lands = row.lands(small, large, outer);
    const std::string text = std::to_string(stored.x()) + " " + std::to_string(stored.y()) + " 1 1";
    PrfWriteProfileString(HINI_USERPROFILE, kApp, kKey, text.c_str());
    const QPoint before = small.topLeft() + QPoint(5, 5);
    frame->move(before);

    EXPECT_EQ(WinRestoreWindowPos(kApp, kKey, dialog), lands ? TRUE : FALSE) << text;
    EXPECT_EQ(frame->pos(), lands.value_or(before)) << text;
    WinDestroyWindow(dialog);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Screens, RestoredOnScreen,
    ::testing::Values(
        Placement{"WhollyOnTheScreen", [](const QRect& s, const QRect&, const QSize&) { return s.topLeft() + QPoint(70, 80); },
                  [](const QRect& s, const QRect&, const QSize&) -> std::optional<QPoint> { return s.topLeft() + QPoint(70, 80); }},
        // As saved at the lower right of a larger screen: most of it, with its buttons, below and right of this one.
        Placement{"MostlyOffTheLowerRight",
                  [](const QRect& s, const QRect&, const QSize& f) {
                      return QPoint(s.right() + 1 - f.width() / 3, s.bottom() + 1 - f.height() / 3);
                  },
                  [](const QRect& s, const QRect&, const QSize& f) -> std::optional<QPoint> {
                      return QPoint(s.right() + 1 - f.width(), s.bottom() + 1 - f.height());
                  }},
        Placement{"FortyEightPixelsAtTheRightEdge",
                  [](const QRect& s, const QRect&, const QSize&) { return QPoint(s.right() + 1 - 48, s.top()); },
                  [](const QRect& s, const QRect&, const QSize& f) -> std::optional<QPoint> {
                      return QPoint(s.right() + 1 - f.width(), s.top());
                  }},
        Placement{"FortySevenPixelsAtTheRightEdge",
                  [](const QRect& s, const QRect&, const QSize&) { return QPoint(s.right() + 1 - 47, s.top()); },
                  [](const QRect&, const QRect&, const QSize&) -> std::optional<QPoint> { return std::nullopt; }},
        Placement{"FortyEightPixelsAtTheBottom",
                  [](const QRect& s, const QRect&, const QSize&) { return QPoint(s.left(), s.bottom() + 1 - 48); },
                  [](const QRect& s, const QRect&, const QSize& f) -> std::optional<QPoint> {
                      return QPoint(s.left(), s.bottom() + 1 - f.height());
                  }},
        Placement{"FortySevenPixelsAtTheBottom",
                  [](const QRect& s, const QRect&, const QSize&) { return QPoint(s.left(), s.bottom() + 1 - 47); },
                  [](const QRect&, const QRect&, const QSize&) -> std::optional<QPoint> { return std::nullopt; }},
        Placement{"FortyEightPixelsAtTheLeftEdge",
                  [](const QRect& s, const QRect&, const QSize& f) { return QPoint(s.left() - f.width() + 48, s.top()); },
                  [](const QRect& s, const QRect&, const QSize&) -> std::optional<QPoint> { return s.topLeft(); }},
        Placement{"MostlyOnTheOtherScreen",
                  [](const QRect&, const QRect& l, const QSize& f) { return QPoint(l.left() - f.width() / 4, l.top() + 10); },
                  [](const QRect&, const QRect& l, const QSize&) -> std::optional<QPoint> {
                      return QPoint(l.left(), l.top() + 10);
                  }},
        Placement{"AboveTheOtherScreen",
                  [](const QRect&, const QRect& l, const QSize&) { return QPoint(l.left() + 10, l.top() - 20); },
                  [](const QRect&, const QRect& l, const QSize&) -> std::optional<QPoint> {
                      return QPoint(l.left() + 10, l.top());
                  }}),
    RowName());
// clang-format on

// A window whose layout is larger than the screen takes the screen's area,
// its layout scrolled, and is restored wholly onto the screen it is stored on;
// each control taking the focus is scrolled into view.
TEST_F(PmTest, AWindowLargerThanTheScreenTakesItsAreaAndScrolls)
{
    const QRect small = Area("small"), large = Area("large");
    DLGTEMPLATE huge = FixtureDialog;
    huge.cx = 2000;
    huge.cy = 1000;
    const HWND dialog = CreateFixture(HWND_DESKTOP, &huge);
    QWidget* frame = PmWidget(dialog);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(frame->geometry()))
        << "made on the primary screen";
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize()) << "the user still cannot resize it";
    const QList<QScrollBar*> bars = frame->findChildren<QScrollBar*>();
    ASSERT_EQ(bars.size(), 2);
    for (const QScrollBar* bar : bars) EXPECT_FALSE(bar->isHidden()) << "a scroll bar each way";

    for (const QRect& area : {large, small}) {
        const QPoint stored = area.topLeft() + QPoint(-100, 40);
        const std::string text = std::to_string(stored.x()) + " " + std::to_string(stored.y()) + " 1 1";
        PrfWriteProfileString(HINI_USERPROFILE, kApp, kKey, text.c_str());
        EXPECT_TRUE(WinRestoreWindowPos(kApp, kKey, dialog));
        EXPECT_TRUE(area.contains(frame->frameGeometry())) << text;
        EXPECT_GT(frame->width(), area.width() * 9 / 10) << "as wide as the screen allows";
    }

    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    for (const ULONG id : {kCancel, kSlider, kOk}) {
        QWidget* control = Widget(dialog, id);
        control->setFocus();
        EXPECT_TRUE(frame->rect().contains(control->geometry())) << "control " << id << " wholly in the window";
        EXPECT_FALSE(frame->childAt(control->geometry().center()) != control)
            << "control " << id << " under a scroll bar";
    }
    WinDestroyWindow(dialog);
}

}  // namespace
