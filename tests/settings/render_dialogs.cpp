// Draws the Settings and About dialogs as they open over the main window and
// saves them as settings.png and about.png in the folder given.

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/mixer_settings.h"
#include "handles/handles.h"
#include "platform/window/qt/qt.h"
#include "resources/ids.h"
#include "settings/about_dialog.h"
#include "settings/settings_dialog.h"

namespace {

constexpr ULONG kSnapshot = WM_USER + 0x7F;
constexpr ULONG kSaveFailed = 0xDEAD;

PFNWP Proc = nullptr;
std::string Path;

// Runs the dialog's own procedure; once the dialog shows, saves it and ends it.
MRESULT SnapshotProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == kSnapshot) {
        const bool saved = PmWidget(dialog)->grab().save(QString::fromStdString(Path));
        WinDismissDlg(dialog, saved ? 0 : kSaveFailed);
        return 0;
    }
    const MRESULT result = Proc(dialog, msg, mp1, mp2);
    if (msg == WM_INITDLG) WinPostMsg(dialog, kSnapshot, 0, 0);
    return result;
}

bool Render(PFNWP proc, ULONG id, const std::string& path)
{
    Proc = proc;
    Path = path;
    if (WinDlgBox(MainWindow, MainWindow, SnapshotProc, NULLHANDLE, id, nullptr) != 0) {
        std::fprintf(stderr, "render_dialogs: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

MRESULT MainWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return WinDefDlgProc(hwnd, msg, mp1, mp2); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_dialogs OUT_DIR\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    AnchorBlock = WinInitialize(0);
    if (AnchorBlock == NULLHANDLE || WinCreateMsgQueue(AnchorBlock, 0) == NULLHANDLE) return 1;
    WinLoadString(AnchorBlock, NULLHANDLE, IDS_TITLE, kProgramTitleSize, ProgramTitle);
    MainWindow = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, MainWindowProc, NULLHANDLE, DLG_MAIN, nullptr);
    if (MainWindow == NULLHANDLE) return 1;

    // A configured panel, so that the fields show values.
    Settings.basePort = 0x534;
    Settings.lockRate = 100;
    Settings.restoreState = 1;
    const std::string folder = argv[1];
    const bool rendered = Render(SettingsDialogProc, DLG_SETTINGS, folder + "/settings.png") &&
                          Render(AboutDialogProc, DLG_ABOUT, folder + "/about.png");
    WinDestroyWindow(MainWindow);
    WinTerminate(AnchorBlock);
    return rendered ? 0 : 1;
}
