// The handle table, procedure calls, and the calls that act on any window.

#include <QWidget>
#include <cstring>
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

// Length in bytes of the UTF-8 sequence that starts with this byte; a stray
// continuation byte counts as one character of its own.
int SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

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

void SendToDesktopFrames(ULONG msg)
{
    std::vector<HWND> frames;
    for (const auto& [handle, window] : Windows)
        if (window->kind == Kind::Frame && window->parent == HWND_DESKTOP) frames.push_back(handle);
    for (HWND frame : frames) CallProc(frame, msg, 0, 0, true);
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

// Whether the window is the dialog, one of its controls or a dialog it owns
// or parents, however deep.
bool Within(HWND hwnd, HWND dialog)
{
    for (const Window* window = Find(hwnd); window; window = Find(window->parent != HWND_DESKTOP ? window->parent : window->owner))
        if (window->hwnd == dialog) return true;
    return false;
}

void RunModalLoop(HWND dialog, const std::function<bool()>& ended)
{
    // The dialog's messages are outermost for this loop.
    const int outerDepth = ProcDepth;
    ProcDepth = 0;
    while (!ended()) {
        QMSG qmsg;
        if (!TakeMessage(&qmsg)) {
            WaitForEvents();
        } else if (qmsg.msg == WM_QUIT) {
            PutBackMessage(qmsg);
            break;
        } else if ((qmsg.msg == WM_COMMAND || qmsg.msg == WM_CONTROL) && !Within(qmsg.hwnd, dialog)) {
            // Input for a window the dialog blocks, also input queued before
            // the dialog came up: dropped, as the toolkit drops clicks on it.
        } else {
            Dispatch(qmsg);
        }
    }
    ProcDepth = outerDepth;
}

LONG CopyText(const char* text, LONG cchMax, char* buffer)
{
    if (cchMax <= 0 || !buffer) return 0;
    LONG count = 0;
    std::size_t bytes = 0;
    if (text) {
        const std::size_t size = std::strlen(text);
        while (count < cchMax - 1 && bytes < size) {
            const std::size_t next = bytes + std::size_t(SequenceLength(static_cast<unsigned char>(text[bytes])));
            if (next > size) break;  // a truncated sequence at the end is dropped whole
            bytes = next;
            ++count;
        }
        std::memcpy(buffer, text, bytes);
    }
    buffer[bytes] = '\0';
    return count;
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
    for (std::size_t i = 0; i < window->childIds.size(); ++i)
        if (window->childIds[i] == id) return window->children[i];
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
