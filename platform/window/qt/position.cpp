// A frame's position and size under a profile key (platform/window/core/window_pos.h).

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/window/qt/internal.h"
#include "platform/profile/prf.h"
#include "platform/window/core/window_pos.h"

namespace pm {
namespace {

constexpr ULONG kPositionChars = 48;
// A window counts as reachable when this much of it lies on one screen.
constexpr int kReachable = 48;

}  // namespace
}  // namespace pm

using namespace pm;

// On Wayland a client neither knows nor chooses where its window is: the
// stored position is left as it is. On X11, XWayland too, Qt's geometry of
// the window is the one the server and the window manager last reported.
BOOL WinStoreWindowPos(const char* app, const char* key, HWND hwnd)
{
    const Window* window = Find(hwnd);
    if (!window || window->kind != Kind::Frame || OnWayland()) return FALSE;
    const QWidget* frame = window->widget;
    const QByteArray text =
        QStringLiteral("%1 %2 %3 %4").arg(frame->x()).arg(frame->y()).arg(frame->width()).arg(frame->height()).toUtf8();
    return PrfWriteProfileString(HINI_USERPROFILE, app, key, text.constData());
}

BOOL WinRestoreWindowPos(const char* app, const char* key, HWND hwnd)
{
    const Window* window = Find(hwnd);
    if (!window || window->kind != Kind::Frame || OnWayland()) return FALSE;
    char text[TextBytes(kPositionChars)];
    WindowPos stored;
    if (PrfQueryProfileString(HINI_USERPROFILE, app, key, nullptr, text, kPositionChars) == 0 ||
        !ParseWindowPos(text, &stored))
        return FALSE;
    // The frame keeps the size its template and font give it, or the screen's
    // where that is smaller; a stored size from another font or scale would
    // cut its controls off.
    QWidget* frame = window->widget;
    const QRect area = AreaHoldingMostOf(QRect(QPoint(stored.x, stored.y), frame->frameGeometry().size()), kReachable);
    if (area.isEmpty()) return FALSE;
    FitFrame(frame, window->pageSize, area);
    frame->move(MovedOnto(QRect(QPoint(stored.x, stored.y), frame->frameGeometry().size()), area).topLeft());
    return TRUE;
}
