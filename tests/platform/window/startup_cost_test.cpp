// What the first start of the graphical panel costs beyond its windows: no
// image plugin for the icon, whose format is known, and no pool thread for
// the raster engine's fills. Each case runs in a process of its own
// (ctest), so nothing an earlier case loaded counts.

#include <QWidget>
#include <dirent.h>

#include <fstream>
#include <string>

#include "platform/window/qt/qt.h"
#include "resources/ids.h"
#include "tests/platform/window/pm_fixture.h"

namespace {

int MappedImagePlugins()
{
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) count += line.find("/imageformats/") != std::string::npos;
    return count;
}

int PoolThreads()
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* task = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        count += name == "Thread (pooled)";
    }
    closedir(tasks);
    return count;
}

TEST_F(PmTest, TheIconIsDecodedWithoutAnyImagePlugin)
{
    const HWND main = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingProc, NULLHANDLE, DLG_MAIN, nullptr);
    ASSERT_EQ(MappedImagePlugins(), 0);
    WinSendMsg(main, WM_SETICON, WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_ICON), 0);
    EXPECT_FALSE(PmWidget(main)->windowIcon().isNull());
    EXPECT_EQ(MappedImagePlugins(), 0);
    WinDestroyWindow(main);
}

// The sliders' grooves would be fills of many spans, which the raster
// engine hands to QtGui's thread pool in pieces.
TEST_F(PmTest, PaintingTheMainWindowStartsNoPoolThread)
{
    const HWND main = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingProc, NULLHANDLE, DLG_MAIN, nullptr);
    EXPECT_FALSE(PmWidget(main)->grab().isNull());
    EXPECT_EQ(PoolThreads(), 0);
    WinDestroyWindow(main);
}

}  // namespace
