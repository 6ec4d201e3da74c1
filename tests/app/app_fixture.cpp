#include "tests/app/app_fixture.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/shell.h"
#include "codec/port_access.h"
#include "codec/registers.h"
#include "lock/lock_thread.h"
#include "panel/channel_strips.h"
#include "panel/main_window.h"
#include "platform/pm_qt.h"
#include "platform/prf.h"
#include "resources/ids.h"
#include "settings/mixer_settings.h"

namespace fs = std::filesystem;

namespace {

std::string ProfilePath()
{
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/tarvik/tarvik.ini";
}

}  // namespace

std::vector<RegisterAccess> RegisterAccesses(std::uint32_t base)
{
    const std::vector<PortOperation> ops = RecordedPortOperations();
    std::vector<RegisterAccess> accesses;
    for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
        const PortOperation& index = ops[i];
        const PortOperation& data = ops[i + 1];
        if (index.kind == PortOperation::Write && index.port == base && data.port == base + 1 &&
            data.kind != PortOperation::Request && data.thread == index.thread)
            accesses.push_back({data.kind, index.value, data.value, data.thread});
    }
    return accesses;
}

void MainWindowTest::SetUp()
{
    StopLockThread();
    Settings.basePort = 0;
    Settings.lockRate = 0;
    Settings.restoreState = 0;
    for (const ManagedRegister& r : ManagedRegisters) RegisterShadow[r.reg] = 0;
    for (auto& flag : LockFlags) flag = 0;
    for (auto& flag : BothFlags) flag = 0;
    PortAccessBase = 0;
    SelectPortBackend(PortBackend::Recording);
    SetRecordedReadAnswer([](std::uint32_t) -> std::uint8_t { return 0x5A; });
    ClearRecordedPortOperations();
    fs::remove_all(fs::path(ProfilePath()).parent_path());
    PrfDiscardProfileState();
    SetPrfObserver(nullptr);
}

void MainWindowTest::TearDown()
{
    StopLockThread();
    SetPrfObserver(nullptr);
    if (MainWindow != NULLHANDLE) WinDestroyWindow(MainWindow);
    MainWindow = NULLHANDLE;
    QMSG qmsg;
    while (PmTakePostedMsg(&qmsg)) {
    }
    EXPECT_EQ(PmWindowCount(), 0) << "a window was left behind";
}

void MainWindowTest::WriteProfile(const std::string& text)
{
    fs::create_directories(fs::path(ProfilePath()).parent_path());
    std::ofstream(ProfilePath()) << "[Tarvik]\n" << text;
    PrfDiscardProfileState();
}

std::string MainWindowTest::ProfileText()
{
    std::ifstream in(ProfilePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool MainWindowTest::ProfileHas(const std::string& key)
{
    std::istringstream lines(ProfileText());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0) return true;
    return false;
}

void MainWindowTest::OpenMainWindow()
{
    MainWindow = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, MainDialogProc, NULLHANDLE, DLG_MAIN, nullptr);
    ASSERT_NE(MainWindow, NULLHANDLE);
    WinSetWindowText(MainWindow, "Tarvik v.1.00");
    ASSERT_TRUE(RunPosted());
}

bool MainWindowTest::RunPosted()
{
    QMSG qmsg;
    while (PmTakePostedMsg(&qmsg)) {
        if (qmsg.msg == WM_QUIT) return false;
        WinDispatchMsg(AnchorBlock, &qmsg);
    }
    return true;
}

void MainWindowTest::RunUntilQuit()
{
    QMSG qmsg;
    while (WinGetMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(AnchorBlock, &qmsg);
}

int main(int argc, char** argv)
{
    const fs::path root = fs::temp_directory_path() / ("tarvik-app-test-" + std::to_string(getpid()));
    fs::create_directories(root / "config");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    AnchorBlock = WinInitialize(0);
    WinCreateMsgQueue(AnchorBlock, 0);
    const int result = RUN_ALL_TESTS();
    fs::remove_all(root);
    return result;
}
