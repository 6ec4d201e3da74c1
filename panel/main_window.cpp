#include "panel/main_window.h"

#include "codec/mixer_settings.h"
#include "codec/registers.h"
#include "handles/handles.h"
#include "lock/lock_thread.h"
#include "panel/channel_strips.h"
#include "panel/main_layout.h"
#include "platform/ports/ports.h"
#include "resources/ids.h"
#include "settings/about_dialog.h"
#include "settings/profile_store.h"
#include "settings/settings_dialog.h"

namespace {

constexpr const char* kWindowPosKey = "WindowPos";

// Called by the port layer on whichever thread was refused; only posts.
void NotifyPortDenied(std::uint32_t firstPort)
{
    WinPostMsg(MainWindow, PortDeniedMessage, MPFROMLONG(firstPort), 0);
}

void CreationSteps(HWND hwnd)
{
    WinRestoreWindowPos(kProfileApp, kWindowPosKey, hwnd);
    HPOINTER icon = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_ICON);
    WinSendMsg(hwnd, WM_SETICON, icon, 0);
    SetPortDenialHandler(NotifyPortDenied);
    WinPostMsg(hwnd, StartupMessage, 0, 0);
}

void StartupSequence()
{
    LoadProfile();
    if (Settings.restoreState == 0) ReadAllRegisters();
    OpenLockStartGate();  // the lock thread's first rewrite may come from here on
    FillSourceLists();
    NameControls();
    RefreshAllChannels();
    UpdateEnabledControls();
}

// Tells the user once per port pair that the codec cannot be reached.
void ShowPortDenied(MPARAM mp1)
{
    static std::uint32_t shownFor = 0;
    const auto firstPort = static_cast<std::uint32_t>(mp1);
    if (firstPort == shownFor) return;
    shownFor = firstPort;
    ShowMessage(MainWindow, IDM_NO_PORT_ACCESS, kErrorCaption, kErrorBoxStyle, 1);
}

void CloseSequence(HWND hwnd)
{
    SaveStateToProfile();
    WinStoreWindowPos(kProfileApp, kWindowPosKey, hwnd);
    WinPostMsg(MainWindow, WM_QUIT, 0, 0);
}

}  // namespace

MRESULT MainDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        CreationSteps(hwnd);
        return 0;
    case StartupMessage:
        StartupSequence();
        return 0;
    case PortDeniedMessage:
        ShowPortDenied(mp1);
        return 0;
    case WM_CLOSE:
        CloseSequence(hwnd);
        return 0;
    case WM_COMMAND:
        HandleMainCommand(hwnd, mp1);
        return 0;
    case WM_CONTROL:
        HandleControlNotification(hwnd, mp1);
        return 0;
    default:
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

void AfterSettingsDialog(ULONG result)
{
    if (result == kSettingsNewPort) {
        ReadAllRegisters();
        RefreshAllChannels();
    }
    FillSourceLists();
    NameControls();
    UpdateEnabledControls();
}

void HandleMainCommand(HWND hwnd, MPARAM mp1)
{
    switch (SHORT1FROMMP(mp1)) {
    case ID_SETTINGS:
        AfterSettingsDialog(WinDlgBox(hwnd, hwnd, SettingsDialogProc, NULLHANDLE, DLG_SETTINGS, nullptr));
        break;
    case ID_ABOUT:
        WinDlgBox(hwnd, hwnd, AboutDialogProc, NULLHANDLE, DLG_ABOUT, nullptr);
        break;
    case ID_EXIT:
        WinPostMsg(MainWindow, WM_CLOSE, 0, 0);
        break;
    default:
        break;
    }
}
