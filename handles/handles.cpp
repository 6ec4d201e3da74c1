/*
 * Holds the process-wide window handles and title, and shows message-table texts in a box.
 */
#include "handles/handles.h"

HAB AnchorBlock = NULLHANDLE;
HWND MainWindow = NULLHANDLE;
char ProgramTitle[TextBytes(kProgramTitleSize)] = "";

ULONG ShowMessage(HWND owner, ULONG messageId, const char* caption, ULONG style, ULONG alarm)
{
    char text[TextBytes(kProgramTitleSize)];
    // A missing text sounds the alarm whatever `alarm` says, and no box appears.
    if (WinLoadMessage(AnchorBlock, NULLHANDLE, messageId, kProgramTitleSize, text) == 0) {
        WinAlarm(HWND_DESKTOP, WA_ERROR);
        return 1;
    }
    if (alarm != 0) WinAlarm(HWND_DESKTOP, WA_ERROR);
    return WinMessageBox(HWND_DESKTOP, owner, text, caption, 2, style);
}
