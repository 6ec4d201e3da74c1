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

bool OnSomeScreen(const QRect& rect)
{
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = rect & screen->availableGeometry();
        if (shared.width() >= std::min(kReachable, rect.width()) && shared.height() >= std::min(kReachable, rect.height()))
            return true;
    }
    return false;
}

}  // namespace
}  // namespace pm

using namespace pm;

BOOL WinStoreWindowPos(const char* app, const char* key, HWND hwnd)
{
    const Window* window = Find(hwnd);
    if (!window || window->kind != Kind::Frame) return FALSE;
    const QWidget* frame = window->widget;
    const QByteArray text =
        QStringLiteral("%1 %2 %3 %4").arg(frame->x()).arg(frame->y()).arg(frame->width()).arg(frame->height()).toUtf8();
    return PrfWriteProfileString(HINI_USERPROFILE, app, key, text.constData());
}

BOOL WinRestoreWindowPos(const char* app, const char* key, HWND hwnd)
{
    const Window* window = Find(hwnd);
    if (!window || window->kind != Kind::Frame) return FALSE;
    char text[TextBytes(kPositionChars)];
    WindowPos stored;
    if (PrfQueryProfileString(HINI_USERPROFILE, app, key, nullptr, text, kPositionChars) == 0 ||
        !ParseWindowPos(text, &stored))
        return FALSE;
    // The frame keeps the size its template and font give it; a stored size
    // from another font or scale would cut its controls off.
    QWidget* frame = window->widget;
    if (!OnSomeScreen(QRect(stored.x, stored.y, frame->width(), frame->height()))) return FALSE;
    frame->move(stored.x, stored.y);
    return TRUE;
}
