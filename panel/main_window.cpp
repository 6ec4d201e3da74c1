#include "panel/main_window.h"

#include <atomic>

#include "codec/mixer_settings.h"
#include "codec/registers.h"
#include "handles/handles.h"
#include "lock/lock_thread.h"
#include "codec/port_access.h"
#include "panel/change_follow.h"
#include "panel/channel_strips.h"
#include "panel/main_layout.h"
#include "platform/ports/ports.h"
#include "resources/ids.h"
#include "settings/about_dialog.h"
#include "settings/profile_store.h"
#include "settings/settings_dialog.h"

namespace {

constexpr const char* kWindowPosKey = "WindowPos";

// The window told of access that goes or comes back: read on whichever
// thread saw it (the lock thread, the follower), so it is atomic.
std::atomic<HWND> AccessWindow{NULLHANDLE};

// Called by the port layer on whichever thread saw access go or come back; only posts.
void NotifyPortAccess(std::uint32_t firstPort, bool answers)
{
    WinPostMsg(AccessWindow.load(std::memory_order_acquire), answers ? PortAnswersMessage : PortDeniedMessage,
               MPFROMLONG(firstPort), 0);
}

void CreationSteps(HWND hwnd)
{
    WinRestoreWindowPos(kProfileApp, kWindowPosKey, hwnd);
    HPOINTER icon = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_ICON);
    WinSendMsg(hwnd, WM_SETICON, icon, 0);
    AccessWindow.store(hwnd, std::memory_order_release);
    SetPortAccessHandler(NotifyPortAccess);
    WinPostMsg(hwnd, StartupMessage, 0, 0);
}

void StartupSequence()
{
    LoadProfile();
    StartFollowing(MainWindow);
    // All twelve without the restore flag; with it, those the profile has no byte for.
    ReadMissingRegisters();
    FollowFromHere();
    OpenLockStartGate();  // the lock thread's first rewrite may come from here on
    FillSourceLists();
    NameControls();
    RefreshAllChannels();
    UpdateEnabledControls();
}

std::uint32_t DeniedShownFor = 0;

// Tells the user once per port pair, until it answers again, that the codec
// cannot be reached.
void ShowPortDenied(MPARAM mp1)
{
    const auto firstPort = static_cast<std::uint32_t>(mp1);
    RetryAccessEverySecond(true);
    if (firstPort == DeniedShownFor) return;
    DeniedShownFor = firstPort;
    ShowMessage(MainWindow, LastPortDenialIsCardGone() ? IDM_CARD_GONE : IDM_NO_PORT_ACCESS, kErrorCaption,
                kErrorBoxStyle, 1);
}

// While access is lost: one register the pair reaches is read, so that a
// pair that answers again is noticed with no key pressed (the port layer
// then posts PortAnswersMessage). After a loss the backends answer nothing
// at once until their next try is due, about a second later.
void TryAccessAgain()
{
    const std::uint32_t covered = CodecCoveredRegisters();
    for (const std::uint8_t reg : ReadAllOrder)
        if (covered & RegisterBit(reg)) {
            CodecRead(reg);
            return;
        }
}

// The pair answers again: the registers the copy has no byte of from the
// chip are read, and every strip is written back, a change made meanwhile
// included. A later loss is told again.
void CarryOnWithAccess()
{
    DeniedShownFor = 0;
    RetryAccessEverySecond(false);
    ReadMissingRegisters();
    RefreshAllChannels();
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
    case WM_INITDLG: CreationSteps(hwnd); return 0;
    case StartupMessage: StartupSequence(); return 0;
    case PortDeniedMessage: ShowPortDenied(mp1); return 0;
    case PortAnswersMessage: CarryOnWithAccess(); return 0;
    case RetryAccessMessage: TryAccessAgain(); return 0;
    case FollowMessage: FollowChangedRegisters(TakeFollowedChanges()); return 0;
    case WM_CLOSE: CloseSequence(hwnd); return 0;
    case WM_COMMAND: HandleMainCommand(hwnd, mp1); return 0;
    case WM_CONTROL: HandleControlNotification(hwnd, mp1); return 0;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

void AfterSettingsDialog(ULONG result)
{
    if (result == kSettingsNewPort) {
        ReadAllRegisters();
        FollowFromHere();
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
    case ID_ABOUT: WinDlgBox(hwnd, hwnd, AboutDialogProc, NULLHANDLE, DLG_ABOUT, nullptr); break;
    case ID_EXIT: WinPostMsg(MainWindow, WM_CLOSE, 0, 0); break;
    default: break;
    }
}
