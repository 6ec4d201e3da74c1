// Dialogs built from templates in cells, modal runs, the default dialog
// procedure, message boxes, and the calls a terminal has little to do for.

#include <algorithm>
#include <cstring>

#include "platform/window/curses/internal.h"
#include "platform/window/resources.h"

namespace pm {
namespace {

int ParentUnitsHigh(const Window& parent) { return parent.cells.height * 8; }

// A message box: its text centred above one OK button.
constexpr ULONG kMessageText = 1;
constexpr int kBoxMargin = 3;  // cells on each side of the text

MRESULT MessageBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_COMMAND || msg == WM_CLOSE) {
        WinDismissDlg(hwnd, MBID_OK);
        return 0;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

}  // namespace

HWND CreateDialog(HWND parent, HWND owner, PFNWP proc, const DLGTEMPLATE& dialog, void* params, bool showVisible)
{
    if (!ScreenReady()) return NULLHANDLE;
    const Window* parentWindow = Find(parent);
    Window record;
    record.parent = parentWindow ? parent : HWND_DESKTOP;
    record.owner = Find(owner) ? owner : HWND_DESKTOP;
    record.id = dialog.id;
    record.proc = proc;
    record.style = dialog.style;
    record.text = dialog.title ? dialog.title : "";
    // A dialog of a dialog lies where its template puts it on the parent;
    // one of the desktop is centred on the terminal when drawn.
    record.cells = parentWindow ? UnitsToCells(dialog.x, dialog.y, dialog.cx, dialog.cy, ParentUnitsHigh(*parentWindow))
                                : UnitsToCells(0, 0, dialog.cx, dialog.cy, dialog.cy);
    const HWND hwnd = Register(std::move(record)).hwnd;

    const std::vector<CellRect> cells = LayOutItems(dialog);
    for (ULONG i = 0; i < dialog.itemCount; ++i) {
        Window control;
        control.parent = hwnd;
        control.id = dialog.items[i].id;
        Window& registered = Register(std::move(control));
        Window& frame = *Find(hwnd);
        CreateControl(registered, dialog.items[i], cells[i], frame);
        frame.children.push_back(registered.hwnd);
        frame.childIds.push_back(dialog.items[i].id);
    }
    FixFocus(*Find(hwnd));

    CallProc(hwnd, WM_INITDLG, 0, reinterpret_cast<MPARAM>(params), true);
    Window* window = Find(hwnd);
    if (!window) return NULLHANDLE;
    window->shown = showVisible && (dialog.style & WS_VISIBLE);
    return hwnd;
}

void ShowModal(WindowRecord& frame, bool modal) { static_cast<Window&>(frame).shown = modal; }

void HideFrame(WindowRecord& frame) { static_cast<Window&>(frame).shown = false; }

void SetFrameIcon(WindowRecord&, HPOINTER) {}  // a terminal shows no icon

}  // namespace pm

using namespace pm;

HPOINTER WinLoadPointer(HWND, HMODULE, ULONG id)
{
    // The handle only stands for the resource: nothing draws it here.
    return ScreenReady() && FindPointerResource(id).count > 0 ? HPOINTER(id) : NULLHANDLE;
}

ULONG WinMessageBox(HWND, HWND owner, const char* text, const char* caption, ULONG, ULONG)
{
    if (!ScreenReady()) return MBID_ERROR;
    const std::string message = text ? text : "";
    const std::string title = caption ? caption : "";
    const int columns = std::max({TextColumns(ShownText(message)), TextColumns(ShownText(title)), 6}) + 2 * kBoxMargin;
    const short cx = short(4 * columns);
    const DLGITEM items[] = {
        {kMessageText, WC_STATIC, WS_VISIBLE | SS_TEXT | DT_CENTER, 4, 28, short(cx - 8), 8, message.c_str(), 0},
        {MBID_OK, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, short(cx / 2 - 16), 8, 32, 8, "OK", 0},
    };
    const DLGTEMPLATE box = {0, WS_VISIBLE | FS_DLGBORDER, FCF_TITLEBAR, 0, 0, cx, 48,
                             title.c_str(), items, sizeof items / sizeof items[0]};
    const HWND hwnd = CreateDialog(HWND_DESKTOP, owner, MessageBoxProc, box, nullptr, false);
    if (!hwnd) return MBID_ERROR;
    WinProcessDlg(hwnd);
    WinDestroyWindow(hwnd);
    return MBID_OK;
}

BOOL WinAlarm(HWND, ULONG)
{
    if (!ScreenReady()) return FALSE;
    Beep();
    return TRUE;
}

HSWITCH WinCreateSwitchEntry(HAB, const SWCNTRL* entry)
{
    return entry && ScreenReady() && Find(entry->hwnd) ? 1 : NULLHANDLE;
}

// A terminal has no window position: the graphical panel's stays as it stored it.
BOOL WinStoreWindowPos(const char*, const char*, HWND) { return FALSE; }

BOOL WinRestoreWindowPos(const char*, const char*, HWND) { return FALSE; }
