// The calls that act on any window, as Qt keeps windows.

#include <QWidget>

#include "platform/window/qt/internal.h"
#include "platform/window/qt/qt.h"

namespace pm {

LONG CopyText(const QString& text, LONG cchMax, char* buffer)
{
    return CopyText(text.toUtf8().constData(), cchMax, buffer);
}

}  // namespace pm

using namespace pm;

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
    const Window* window = Find(hwnd);
    if (!window || window->kind != Kind::Frame) return FALSE;
    // Dialogs this one owns or parents go first, as their widgets may be its children.
    const std::unique_ptr<WindowRecord> record = ForgetFrame(hwnd);
    delete static_cast<Window&>(*record).widget;
    return TRUE;
}

// ---- Test access ---------------------------------------------------------------

QWidget* PmWidget(HWND hwnd)
{
    const Window* window = Find(hwnd);
    return window ? window->widget : nullptr;
}
