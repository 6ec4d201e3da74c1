// The handle table, procedure calls, and the calls that act on any window.

#include <QWidget>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/window/qt/internal.h"
#include "platform/window/qt/qt.h"
#include "platform/profile/prf.h"

namespace pm {
namespace {

std::unordered_map<HWND, std::unique_ptr<Window>> Windows;
HWND NextHandle = HWND_DESKTOP + 1;  // handles are never reused, so a stale one finds nothing

int ProcDepth = 0;          // procedure calls in progress in the running loop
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

void Unregister(HWND hwnd) { Windows.erase(hwnd); }

void PostToDesktopFrames(ULONG msg)
{
    for (const auto& [handle, window] : Windows)
        if (window->kind == Kind::Frame && window->parent == HWND_DESKTOP) WinPostMsg(handle, msg, 0, 0);
}

void DestroyAllWindows()
{
    while (!Windows.empty()) {
        HWND dialog = NULLHANDLE;
        for (const auto& [handle, window] : Windows)
            if (window->kind == Kind::Frame) dialog = handle;
        WinDestroyWindow(dialog);
    }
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

LONG CopyText(const QString& text, LONG cchMax, char* buffer)
{
    return CopyText(text.toUtf8().constData(), cchMax, buffer);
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
    if (!window || relation != QW_PARENT) return NULLHANDLE;
    return window->parent;
}

LONG WinQueryWindowText(HWND hwnd, LONG cchMax, char* buffer)
{
    const Window* window = Find(hwnd);
    if (!window) return CopyText(static_cast<const char*>(nullptr), cchMax, buffer);
    const QString text = window->kind == Kind::Frame ? window->widget->windowTitle() : ControlText(*window);
    return CopyText(text, cchMax, buffer);
}

BOOL WinSetWindowText(HWND hwnd, const char* text)
{
    Window* window = Find(hwnd);
    if (!window) return FALSE;
    const QString value = QString::fromUtf8(text ? text : "");
    if (window->kind == Kind::Frame) {
        window->widget->setWindowTitle(value);
        return TRUE;
    }
    return SetControlText(*window, value) ? TRUE : FALSE;
}

BOOL WinEnableWindow(HWND hwnd, BOOL enable)
{
    const Window* window = Find(hwnd);
    if (!window) return FALSE;
    window->widget->setEnabled(enable != FALSE);
    return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd)
{
    // A window's own state, as WinEnableWindow left it, whatever its parent's.
    const Window* window = Find(hwnd);
    return window && !window->widget->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
}

BOOL WinDestroyWindow(HWND hwnd)
{
    Window* window = Find(hwnd);
    if (!window || window->kind != Kind::Frame) return FALSE;
    // Dialogs this one owns or parents go first, as their widgets may be its children.
    std::vector<HWND> dependants;
    for (const auto& [handle, other] : Windows)
        if (other->kind == Kind::Frame && (other->parent == hwnd || other->owner == hwnd)) dependants.push_back(handle);
    for (HWND dependant : dependants) WinDestroyWindow(dependant);

    window = Find(hwnd);
    QWidget* widget = window->widget;
    for (HWND child : window->children) Unregister(child);
    Unregister(hwnd);
    delete widget;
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

QWidget* PmWidget(HWND hwnd)
{
    const Window* window = Find(hwnd);
    return window ? window->widget : nullptr;
}

bool PmIsSentMessage() { return CurrentIsSent; }

int PmWindowCount() { return int(Windows.size()); }
