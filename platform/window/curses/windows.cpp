// The calls that act on any window, as a terminal keeps windows.

#include "platform/window/curses/internal.h"

using namespace pm;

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
    ForgetFrame(hwnd);
    return TRUE;
}
