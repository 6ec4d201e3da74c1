// The handle table, procedure calls, and the calls that act on any window.

#include <map>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/profile/prf.h"
#include "platform/window/curses/curses.h"
#include "platform/window/curses/internal.h"

namespace pm {
namespace {

// Ordered by handle, so by creation: later frames lie above earlier ones.
std::map<HWND, std::unique_ptr<Window>> Windows;
HWND NextHandle = HWND_DESKTOP + 1;  // handles are never reused, so a stale one finds nothing

int ProcDepth = 0;           // procedure calls in progress in the running loop
bool CurrentIsSent = false;  // how the innermost procedure call was delivered

}  // namespace

Window* Find(HWND hwnd)
{
    auto it = Windows.find(hwnd);
    return it == Windows.end() ? nullptr : it->second.get();
}

Window& Register(Window window)
{
    window.hwnd = NextHandle++;
    auto record = std::make_unique<Window>(std::move(window));
    Window& registered = *record;
    Windows.emplace(registered.hwnd, std::move(record));
    return registered;
}

std::vector<HWND> Frames()
{
    std::vector<HWND> frames;
    for (const auto& [handle, window] : Windows)
        if (window->kind == Kind::Frame) frames.push_back(handle);
    return frames;
}

void PostToDesktopFrames(ULONG msg)
{
    for (HWND frame : Frames())
        if (Find(frame)->parent == HWND_DESKTOP) WinPostMsg(frame, msg, 0, 0);
}

void DestroyAllWindows()
{
    while (!Windows.empty()) WinDestroyWindow(Frames().back());
}

MRESULT CallProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2, bool sent)
{
    const Window* window = Find(dialog);
    if (!window || !window->proc) return 0;
    const PFNWP proc = window->proc;
    const bool outerIsSent = CurrentIsSent;
    CurrentIsSent = sent;
    ++ProcDepth;
    const MRESULT result = proc(dialog, msg, mp1, mp2);
    --ProcDepth;
    CurrentIsSent = outerIsSent;
    MarkDirty();
    // The writes of one message reach the disk together.
    if (ProcDepth == 0) PrfFlushProfile();
    return result;
}

void Notify(HWND control, USHORT code)
{
    const Window* window = Find(control);
    if (!window) return;
    CallProc(window->parent, WM_CONTROL, MPFROM2SHORT(USHORT(window->id), code), 0, true);
}

MRESULT Dispatch(const QMSG& qmsg)
{
    Window* window = Find(qmsg.hwnd);
    if (!window) return 0;
    if (window->kind == Kind::Frame) return CallProc(qmsg.hwnd, qmsg.msg, qmsg.mp1, qmsg.mp2, false);
    const MRESULT result = ControlMessage(*window, qmsg.msg, qmsg.mp1, qmsg.mp2);
    if (ProcDepth == 0) PrfFlushProfile();
    return result;
}

void RunModalLoop(HWND dialog)
{
    // The dialog's messages are outermost for this loop.
    const int outerDepth = ProcDepth;
    ProcDepth = 0;
    for (;;) {
        const Window* window = Find(dialog);
        if (!window || window->dismissed) break;
        QMSG qmsg;
        if (!TakeMessage(&qmsg)) {
            WaitForEvents();
        } else if (qmsg.msg == WM_QUIT) {
            PutBackMessage(qmsg);
            break;
        } else {
            Dispatch(qmsg);
        }
    }
    ProcDepth = outerDepth;
}

}  // namespace pm

using namespace pm;

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Window* window = Find(hwnd);
    if (!window) return 0;
    if (window->kind == Kind::Frame) return CallProc(hwnd, msg, mp1, mp2, true);
    return ControlMessage(*window, msg, mp1, mp2);
}

MRESULT WinSendDlgItemMsg(HWND dialog, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinSendMsg(WinWindowFromID(dialog, id), msg, mp1, mp2);
}

HWND WinWindowFromID(HWND parent, ULONG id)
{
    const Window* window = Find(parent);
    if (!window) return NULLHANDLE;
    for (HWND child : window->children)
        if (Find(child)->id == id) return child;
    return NULLHANDLE;
}

HWND WinQueryWindow(HWND hwnd, LONG relation)
{
    const Window* window = Find(hwnd);
    return window && relation == QW_PARENT ? window->parent : NULLHANDLE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cchMax, char* buffer)
{
    const Window* window = Find(hwnd);
    if (!window) return CopyText(nullptr, cchMax, buffer);
    return CopyText((window->kind == Kind::Frame ? window->text : ControlText(*window)).c_str(), cchMax, buffer);
}

BOOL WinSetWindowText(HWND hwnd, const char* text)
{
    Window* window = Find(hwnd);
    if (!window) return FALSE;
    MarkDirty();
    if (window->kind == Kind::Frame) {
        window->text = text ? text : "";
        return TRUE;
    }
    return SetControlText(*window, text ? text : "") ? TRUE : FALSE;
}

BOOL WinEnableWindow(HWND hwnd, BOOL enable)
{
    Window* window = Find(hwnd);
    if (!window) return FALSE;
    window->enabled = enable != FALSE;
    if (Window* frame = Find(window->parent); frame && window->kind != Kind::Frame) FixFocus(*frame);
    MarkDirty();
    return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd)
{
    const Window* window = Find(hwnd);
    return window && window->enabled ? TRUE : FALSE;
}

BOOL WinDestroyWindow(HWND hwnd)
{
    const Window* window = Find(hwnd);
    if (!window || window->kind != Kind::Frame) return FALSE;
    // Dialogs this one owns or parents go first.
    for (HWND frame : Frames())
        if (const Window* other = Find(frame); other && (other->parent == hwnd || other->owner == hwnd))
            WinDestroyWindow(frame);
    for (HWND child : Find(hwnd)->children) Windows.erase(child);
    Windows.erase(hwnd);
    MarkDirty();
    return TRUE;
}

BOOL WinQueryWindowProcess(HWND hwnd, PID* pid, TID* tid)
{
    if (!Find(hwnd)) return FALSE;
    if (pid) *pid = PID(getpid());
    if (tid) *tid = TID(syscall(SYS_gettid));
    return TRUE;
}

// ---- Test access ---------------------------------------------------------------

bool PmIsSentMessage() { return CurrentIsSent; }

int PmWindowCount() { return int(Windows.size()); }
