/*
 * Hosts the program's windows in a test process and brings its state back to a known start between
 * tests. RunOffscreenTests sets up private folders, then the window system, then the message
 * queue, and only then runs the tests. A test opens the main window, drains posted messages with
 * DispatchPosted and reads what reached the ports through RegisterAccesses. The program's globals
 * are shared by everything here, so both the reset and the close stop the background threads
 * first.
 */
#include "tests/support/program_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "handles/handles.h"
#include "codec/port_access.h"
#include "codec/registers.h"
#include "lock/lock_thread.h"
#include "panel/change_follow.h"
#include "panel/main_window.h"
#include "platform/window/test_access.h"
#include "platform/ports/backend.h"
#include "platform/profile/prf.h"
#include "resources/ids.h"
#include "codec/mixer_settings.h"
#include "tests/support/window_system.h"

namespace fs = std::filesystem;

std::ostream& operator<<(std::ostream& out, const RegisterAccess& access)
{
    // A uint8_t would stream as a character, hence the int casts; {Read, 6, 0x5A} prints as "read
    // I6 = 0x5a".
    return out << (access.kind == PortOperation::Read ? "read I" : "write I") << int(access.index) << " = 0x"
               << std::hex << int(access.value) << std::dec;
}

std::vector<RegisterAccess> RegisterAccesses(std::uint32_t base)
{
    const std::vector<PortOperation> ops = RecordedPortOperations();
    std::vector<RegisterAccess> accesses;
    // Neighbours are tried as pairs: a write of 6 to 0x534 followed by the same thread's read of
    // 0x5A at 0x535 gives {Read, 6, 0x5A}. An operation in between breaks the pair. The bound is i
    // + 1 because size() - 1 would wrap on an empty recording.
    for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
        const PortOperation& index = ops[i];
        const PortOperation& data = ops[i + 1];
        if (index.kind == PortOperation::Write && index.port == base && data.port == base + 1 &&
            data.kind != PortOperation::Request && data.thread == index.thread)
            accesses.push_back({data.kind, index.value, data.value, data.thread});
    }
    return accesses;
}

// XDG_CONFIG_HOME must be set, as a null from getenv can't become a std::string.
std::string ProfilePath() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/tarvik/tarvik.ini"; }

void ResetProgramState()
{
    StopLockThread();
    StopFollowing();  // before the backend changes under it
    Settings.basePort = 0;
    Settings.lockRate = 0;
    Settings.restoreState = 0;
    RegisterShadow.Clear();
    for (auto& flag : LockFlags) flag = 0;
    for (auto& flag : BothFlags) flag = 0;
    PortAccessBase = 0;
    SelectPortBackend(&RecordedPorts);
    SetRecordedGrant(0);
    SetRecordedReadAnswer([](std::uint32_t) { return kReadAnswer; });
    ClearRecordedPortOperations();
    fs::remove_all(fs::path(ProfilePath()).parent_path());
    PrfDiscardProfileState();
    SetPrfObserver(nullptr);
}

void OpenMainWindow()
{
    WinLoadString(AnchorBlock, NULLHANDLE, IDS_TITLE, kProgramTitleSize, ProgramTitle);
    MainWindow = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, MainDialogProc, NULLHANDLE, DLG_MAIN, nullptr);
    // A fatal assertion leaves this function only; the calling test goes on unless it checks.
    ASSERT_NE(MainWindow, NULLHANDLE);
    WinSetWindowText(MainWindow, ProgramTitle);
    ASSERT_TRUE(DispatchPosted());
}

void CloseMainWindow()
{
    // As the shell ends: the threads that post to the window stop first.
    StopLockThread();
    StopFollowing();
    SetPrfObserver(nullptr);
    if (MainWindow != NULLHANDLE) WinDestroyWindow(MainWindow);
    MainWindow = NULLHANDLE;
    QMSG stale;
    while (PmTakePostedMsg(&stale)) {
    }
    EXPECT_EQ(PmWindowCount(), 0) << "a window was left behind";
}

bool DispatchPosted()
{
    QMSG qmsg;
    while (PmTakePostedMsg(&qmsg)) {
        // Messages queued behind WM_QUIT stay in the queue.
        if (qmsg.msg == WM_QUIT) return false;
        WinDispatchMsg(AnchorBlock, &qmsg);
    }
    return true;
}

int RunOffscreenTests(int argc, char** argv)
{
    // The process id keeps test programs running side by side out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("tarvik-test-" + std::to_string(getpid()));
    fs::create_directories(root / "config");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    PrepareWindowSystem();
    ::testing::InitGoogleTest(&argc, argv);
    AnchorBlock = WinInitialize(0);
    WinCreateMsgQueue(AnchorBlock, 0);
    const int result = RUN_ALL_TESTS();
    ResetProgramState();  // no thread of the panel's outlives the queue it posts to
    fs::remove_all(root);
    return result;
}
