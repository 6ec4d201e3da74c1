#include "settings/about_dialog.h"

#include "handles/handles.h"
#include "resources/ids.h"

MRESULT AboutDialogProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG: WinSetWindowText(WinWindowFromID(dialog, ID_ABOUT_TITLE), ProgramTitle); return 0;
    case WM_COMMAND:
        // Only Ok ends the box; Escape's command is dropped here on purpose.
        if (SHORT1FROMMP(mp1) == ID_OK) WinDismissDlg(dialog, 1);
        return 0;
    default:
        // Includes WM_CLOSE: the default processing dismisses a modal dialog.
        return WinDefDlgProc(dialog, msg, mp1, mp2);
    }
}
