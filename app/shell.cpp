#include "app/shell.h"

#include <unistd.h>

#include <cstdio>

#include "handles/handles.h"
#include "lock/lock_thread.h"
#include "panel/change_follow.h"
#include "panel/main_window.h"
#include "platform/process/dos.h"
#include "platform/window/translate.h"
#include "resources/ids.h"

namespace {

HMQ MessageQueue = NULLHANDLE;
HEV InstanceSemaphore = NULLHANDLE;

// A start that cannot go on: a short low beep and exit code 1. The line on
// stderr that says why comes from here or, where only it knows, the platform.
int RefuseStart(const char* why = nullptr)
{
    DosBeep(kRefusalBeepFrequency, kRefusalBeepDuration);
    if (why != nullptr) std::fprintf(stderr, "tarvik: %s\n", Translate(why));
    return 1;
}

}  // namespace

int RunTarvik()
{
    const APIRET semaphore = DosCreateEventSem("\\SEM32\\TARVIK", &InstanceSemaphore, DC_SEM_SHARED, FALSE);
    if (semaphore == ERROR_DUPLICATE_NAME) return RefuseStart(N_("already running"));
    if (semaphore != NO_ERROR) return RefuseStart();

    AnchorBlock = WinInitialize(0);
    if (AnchorBlock == NULLHANDLE) return RefuseStart();

    MessageQueue = WinCreateMsgQueue(AnchorBlock, 0);
    if (MessageQueue == NULLHANDLE) {
        RefuseStart(N_("cannot create the message queue"));
        WinTerminate(AnchorBlock);
        return 1;
    }

    if (CreateMainWindow() == 0) {
        std::fputs(Translate("tarvik: initialization failed\n"), stderr);
        ShowMessage(HWND_DESKTOP, IDM_INIT_FAILED, kErrorCaption, kErrorBoxStyle, 1);
        DosExit(EXIT_PROCESS, 1);
    }

    QMSG qmsg;
    while (WinGetMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(AnchorBlock, &qmsg);

    DosExit(EXIT_PROCESS, 0);
}

ULONG CreateMainWindow()
{
    if (DosExitList(EXLST_ADD, CleanupAtExit) != NO_ERROR) return 0;

    WinLoadString(AnchorBlock, NULLHANDLE, IDS_TITLE, kProgramTitleSize, ProgramTitle);
    MainWindow = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, MainDialogProc, NULLHANDLE, DLG_MAIN, nullptr);
    if (MainWindow == NULLHANDLE) {
        // Nothing to show the panel in: say so and end, rather than run without a window.
        std::fputs(Translate("tarvik: failed to create main window\n"), stderr);
        ShowMessage(HWND_DESKTOP, IDM_CREATE_FAILED, kErrorCaption, kErrorBoxStyle, 1);
        DosExit(EXIT_PROCESS, 1);
    }
    WinSetWindowText(MainWindow, ProgramTitle);

    SWCNTRL entry{};
    entry.hwnd = MainWindow;
    WinQueryWindowProcess(MainWindow, &entry.idProcess, nullptr);
    entry.uchVisibility = SWL_VISIBLE;
    entry.fbJump = SWL_JUMPABLE;
    entry.bProgType = PROG_PM;
    WinLoadString(AnchorBlock, NULLHANDLE, IDS_SWITCH_TITLE, 64, entry.szSwtitle);
    WinCreateSwitchEntry(AnchorBlock, &entry);
    return 1;
}

// Every end runs it: a close, a failed start, the display lost.
void CleanupAtExit(ULONG)
{
    StopLockThread();
    StopFollowing();
    WinDestroyWindow(MainWindow);
    WinDestroyMsgQueue(MessageQueue);
    WinTerminate(AnchorBlock);
    DosCloseEventSem(InstanceSemaphore);
    DosExitList(EXLST_EXIT, nullptr);
}
