// Strings, messages and the icon; message boxes; the window-list entry.

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/window/qt/qt.h"
#include "resources/ids.h"
#include "tests/platform/window/pm_fixture.h"

namespace {

using ::PrintTo;  // rows print as their names

// Loads resources through the window calls and checks what comes back, or what the Qt object
// behind the window then shows. One parameterized body covers both text tables, comparing the
// copied text and the returned length row by row. The other tests create the fixture dialog, act
// on it by its handle, inspect it through Qt and destroy it at the end. The message box blocks its
// caller, so its checks are queued before the call.
struct LoadCase {
    const char* name;
    bool message;  // the message table, else the string table
    ULONG id;
    // Counts the terminating null too: 7 leaves room for the six characters of "Tarvik", and 1
    // only for the null, giving an empty text.
    LONG cchMax;
    const char* expected;
};

class LoadText : public PmTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadText, CopiesAtMostOneCharacterLessThanTheBuffer)
{
    const LoadCase& row = GetParam();
    char buffer[TextBytes(80)];
    // The filler makes an untouched buffer fail: a missing id must still write an empty string.
    std::memset(buffer, 'x', sizeof buffer);
    const LONG length = row.message ? WinLoadMessage(TestAnchor, NULLHANDLE, row.id, row.cchMax, buffer)
                                    : WinLoadString(TestAnchor, NULLHANDLE, row.id, row.cchMax, buffer);
    EXPECT_STREQ(buffer, row.expected);
    // The length leaves out the terminator and is that of the cut text: 6 for "TitleCut", 0 for a
    // missing id.
    EXPECT_EQ(length, LONG(std::strlen(row.expected)));
}

// clang-format off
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
// clang-format on

TEST_F(PmTest, ProgramIconHasItsFourSizes)
{
    const HWND dialog = CreateFixture();
    const HPOINTER icon = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_ICON);
    ASSERT_NE(icon, NULLHANDLE);
    // An id without an icon gives a null handle, not some default icon.
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_ICON + 1), NULLHANDLE);

    WinSendMsg(dialog, WM_SETICON, icon, 0);
    const QList<QSize> sizes = PmWidget(dialog)->windowIcon().availableSizes();
    // Lists compare element by element, so the order of the sizes counts as well.
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {20, 20}, {32, 32}, {40, 40}}));
    WinSendMsg(dialog, WM_SETICON, NULLHANDLE, 0);
    EXPECT_TRUE(PmWidget(dialog)->windowIcon().availableSizes().isEmpty()) << "a null icon is taken too";
    WinDestroyWindow(dialog);
}

TEST_F(PmTest, MessageBoxShowsTheTextWithOneOkButton)
{
    const HWND owner = CreateFixture();
    std::string shown;
    // WinMessageBox returns only once the box is closed. The zero timer fires inside the box's own
    // event loop, when it is already the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Copied out because the box is gone by the time the text is compared; the bar joins title
        // and text into one value.
        shown = (box->windowTitle() + "|" + box->text()).toStdString();
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
        // Ends the modal loop, which lets the WinMessageBox call below return with MBID_OK.
        box->buttons().front()->click();
    });
    // The text comes before the title in this call, the reverse of the order in "shown".
    EXPECT_EQ(
        WinMessageBox(HWND_DESKTOP, owner, "Initialization failed.", "Error !", 2, MB_OK | MB_ERROR | MB_MOVEABLE),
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
    // Zeroed, so the fields not set below are null or 0.
    SWCNTRL entry{};
    entry.hwnd = main;
    entry.idProcess = pid;
    std::strcpy(entry.szSwtitle, "Tarvik");
    EXPECT_NE(WinCreateSwitchEntry(TestAnchor, &entry), NULLHANDLE);
    EXPECT_EQ(QApplication::applicationName().toStdString(), "Tarvik");
    // The desktop file name is the entry's title in lower case: "Tarvik" gives "tarvik".
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "tarvik");
    // The entry's name must not replace the window's own title, which keeps its version.
    EXPECT_EQ(PmWidget(main)->windowTitle().toStdString(), "Tarvik v.1.00");
    WinDestroyWindow(main);
}

}  // namespace
