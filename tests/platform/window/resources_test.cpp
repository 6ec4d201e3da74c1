// Strings, messages and the icon; message boxes; the window-list entry; the
// stored window position.

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/window/qt/qt.h"
#include "platform/profile/prf.h"
#include "resources/ids.h"
#include "tests/platform/window/pm_fixture.h"

namespace {

using ::PrintTo;  // rows print as their names

struct LoadCase {
    const char* name;
    bool message;  // the message table, else the string table
    ULONG id;
    LONG cchMax;
    const char* expected;
};

class LoadText : public PmTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadText, CopiesAtMostOneCharacterLessThanTheBuffer)
{
    const LoadCase& row = GetParam();
    char buffer[TextBytes(80)];
    std::memset(buffer, 'x', sizeof buffer);
    const LONG length = row.message ? WinLoadMessage(TestAnchor, NULLHANDLE, row.id, row.cchMax, buffer)
                                    : WinLoadString(TestAnchor, NULLHANDLE, row.id, row.cchMax, buffer);
    EXPECT_STREQ(buffer, row.expected);
    EXPECT_EQ(length, LONG(std::strlen(row.expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LoadText,
    ::testing::Values(LoadCase{"Title", false, IDS_TITLE, 80, "Tarvik v.1.00"},
                      LoadCase{"TitleCut", false, IDS_TITLE, 7, "Tarvik"},
                      LoadCase{"TitleIntoOneCharacter", false, IDS_TITLE, 1, ""},
                      LoadCase{"MissingString", false, 299, 80, ""},
                      LoadCase{"Message", true, IDM_INIT_FAILED, 80, "Initialization failed."},
                      LoadCase{"MessageCut", true, IDM_NO_PORT_ACCESS, 10, "No access"},
                      LoadCase{"MissingMessage", true, 399, 80, ""}),
    RowName());

TEST_F(PmTest, ProgramIconHasItsFourSizes)
{
    const HWND dialog = CreateFixture();
    const HPOINTER icon = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_ICON);
    ASSERT_NE(icon, NULLHANDLE);
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_ICON + 1), NULLHANDLE);

    WinSendMsg(dialog, WM_SETICON, icon, 0);
    const QList<QSize> sizes = PmWidget(dialog)->windowIcon().availableSizes();
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {20, 20}, {32, 32}, {40, 40}}));
    WinSendMsg(dialog, WM_SETICON, NULLHANDLE, 0);
    EXPECT_TRUE(PmWidget(dialog)->windowIcon().availableSizes().isEmpty()) << "a null icon is taken too";
    WinDestroyWindow(dialog);
}

TEST_F(PmTest, MessageBoxShowsTheTextWithOneOkButton)
{
    const HWND owner = CreateFixture();
    std::string shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = (box->windowTitle() + "|" + box->text()).toStdString();
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
        box->buttons().front()->click();
    });
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, owner, "Initialization failed.", "Error !", 2, MB_OK | MB_ERROR | MB_MOVEABLE),
              MBID_OK);
    EXPECT_EQ(shown, "Error !|Initialization failed.");
    WinDestroyWindow(owner);
}

TEST_F(PmTest, SwitchEntryNamesTheApplicationAndLeavesTheTitle)
{
    const HWND main = CreateFixture();
    WinSetWindowText(main, "Tarvik v.1.00");
    PID pid = 0;
    ASSERT_TRUE(WinQueryWindowProcess(main, &pid, nullptr));
    EXPECT_EQ(pid, PID(getpid()));
    SWCNTRL entry{};
    entry.hwnd = main;
    entry.idProcess = pid;
    std::strcpy(entry.szSwtitle, "Tarvik");
    EXPECT_NE(WinCreateSwitchEntry(TestAnchor, &entry), NULLHANDLE);
    EXPECT_EQ(QApplication::applicationName().toStdString(), "Tarvik");
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "tarvik");
    EXPECT_EQ(PmWidget(main)->windowTitle().toStdString(), "Tarvik v.1.00");
    WinDestroyWindow(main);
}

// ---- Window position ------------------------------------------------------------------------

constexpr const char* kApp = "PmTest";
constexpr const char* kKey = "WindowPos";

std::string Stored()
{
    char text[TextBytes(64)] = "";
    PrfQueryProfileString(HINI_USERPROFILE, kApp, kKey, nullptr, text, 64);
    return text;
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

}  // namespace

namespace {

// A window that would show only a sliver on the screen could not be reached.
TEST_F(PmTest, RestoredWindowShowsEnoughOfItselfToBeReached)
{
    const HWND dialog = CreateFixture();
    QWidget* frame = PmWidget(dialog);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Edge {
        int x, y;
        bool restored;
    };
    const Edge edges[] = {
        {area.right() + 1 - 48, area.top(), true},         // 48 pixels at the right edge
        {area.right() + 1 - 47, area.top(), false},
        {area.left(), area.bottom() + 1 - 48, true},       // 48 pixels at the bottom
        {area.left(), area.bottom() + 1 - 47, false},
        {area.left() - frame->width() + 48, area.top(), true},
    };
    for (const Edge& edge : edges) {
        const std::string text = std::to_string(edge.x) + " " + std::to_string(edge.y) + " 1 1";
        PrfWriteProfileString(HINI_USERPROFILE, kApp, kKey, text.c_str());
        frame->move(area.topLeft() + QPoint(5, 5));
        EXPECT_EQ(WinRestoreWindowPos(kApp, kKey, dialog), edge.restored ? TRUE : FALSE) << text;
        EXPECT_EQ(frame->pos(), edge.restored ? QPoint(edge.x, edge.y) : area.topLeft() + QPoint(5, 5)) << text;
    }
    WinDestroyWindow(dialog);
}

}  // namespace
