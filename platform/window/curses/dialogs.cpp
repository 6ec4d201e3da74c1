// Dialogs built from templates in cells, message boxes, and the calls a
// terminal has little to do for.

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/window/curses/internal.h"
#include "platform/window/resources.h"
#include "platform/window/translate.h"

namespace pm {
namespace {

int ParentUnitsHigh(const Window& parent) { return parent.cells.height * 8; }

// A message box: its text centred above one OK button.
constexpr ULONG kMessageText = 1;
constexpr int kBoxMargin = 3;  // cells on each side of the text

// The close key on a box asks its owner to close too: a box that tells of
// trouble (access lost) must not swallow the one F10 that ends the panel.
MRESULT MessageBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_COMMAND || msg == WM_CLOSE) {
        WinDismissDlg(hwnd, MBID_OK);
        if (const WindowRecord* box = FindRecord(hwnd); msg == WM_CLOSE && box && box->owner != HWND_DESKTOP)
            WinPostMsg(box->owner, WM_CLOSE, 0, 0);
        return 0;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

}  // namespace

std::unique_ptr<WindowRecord> NewWindowRecord() { return std::make_unique<Window>(); }

void CreateDialogWindows(WindowRecord& record, const DLGTEMPLATE& dialog)
{
    Window& frame = static_cast<Window&>(record);
    // A dialog of a dialog lies where its template puts it on the parent;
    // one of the desktop is centred on the terminal when drawn.
    const Window* parent = Find(frame.parent);
    frame.cells = parent ? UnitsToCells(dialog.x, dialog.y, dialog.cx, dialog.cy, ParentUnitsHigh(*parent))
                         : UnitsToCells(0, 0, dialog.cx, dialog.cy, dialog.cy);
    // Laid out with the texts as shown, translated: a longer one gets its room.
    std::vector<DLGITEM> shownItems(dialog.items, dialog.items + dialog.itemCount);
    for (ULONG i = 0; i < dialog.itemCount; ++i) shownItems[i].text = Find(frame.children[i])->text.c_str();
    DLGTEMPLATE shown = dialog;
    shown.items = shownItems.data();
    const std::vector<CellRect> layout = LayOutItems(shown);
    for (ULONG i = 0; i < dialog.itemCount; ++i) {
        Window& control = *Find(frame.children[i]);
        const DLGITEM& item = dialog.items[i];
        control.cells = layout[i];
        // A label's text may change: it is aligned anew in the line the template gives.
        const CellRect rect = UnitsToCells(item.x, item.y, item.cx, item.cy, frame.cells.height * 8);
        control.area = {rect.col, control.cells.row, rect.width, 1};
    }
    FixFocus(frame);
}

void ShowFrame(WindowRecord& frame) { static_cast<Window&>(frame).shown = true; }

void ShowModal(WindowRecord& frame, bool modal) { static_cast<Window&>(frame).shown = modal; }

void HideFrame(WindowRecord& frame) { static_cast<Window&>(frame).shown = false; }

void SetFrameIcon(WindowRecord&, HPOINTER) {}  // a terminal shows no icon

void DestroyFrameWindow(WindowRecord&) {}

void NameWindowList(const char*) {}  // a terminal has no window list

}  // namespace pm

using namespace pm;

HPOINTER WinLoadPointer(HWND, HMODULE, ULONG id)
{
    // The handle only stands for the resource: nothing draws it here.
    return DisplayReady() && FindPointerResource(id).count > 0 ? HPOINTER(id) : NULLHANDLE;
}

ULONG WinMessageBox(HWND, HWND owner, const char* text, const char* caption, ULONG, ULONG)
{
    if (!DisplayReady()) return MBID_ERROR;
    const std::string message = text ? Translate(text) : "";
    const std::string title = caption ? Translate(caption) : "";
    const int columns = std::max({TextColumns(ShownText(message)), TextColumns(ShownText(title)), 6}) + 2 * kBoxMargin;
    const short cx = short(4 * columns);
    // clang-format off
    const DLGITEM items[] = {
        {kMessageText, WC_STATIC, WS_VISIBLE | SS_TEXT | DT_CENTER, 4, 28, short(cx - 8), 8, message.c_str(), 0},
        {MBID_OK, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, short(cx / 2 - 16), 8, 32, 8, N_("OK"), 0},
    };
    // clang-format on
    const DLGTEMPLATE box = {0,     WS_VISIBLE | FS_DLGBORDER,     FCF_TITLEBAR, 0, 0, cx, 48, title.c_str(),
                             items, sizeof items / sizeof items[0]};
    const HWND hwnd = WinCreateDlg(HWND_DESKTOP, owner, MessageBoxProc, &box, nullptr);
    if (!hwnd) return MBID_ERROR;
    WinProcessDlg(hwnd);
    WinDestroyWindow(hwnd);
    return MBID_OK;
}

// A terminal has no window position: the graphical panel's stays as it stored it.
BOOL WinStoreWindowPos(const char*, const char*, HWND) { return FALSE; }

BOOL WinRestoreWindowPos(const char*, const char*, HWND) { return FALSE; }
