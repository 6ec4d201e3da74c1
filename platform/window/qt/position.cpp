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

// The available area of the screen that holds most of the rectangle, among
// those it can be reached on; an empty one when there is none.
QRect ReachingScreenArea(const QRect& rect)
{
    QRect best;
    qint64 bestShare = -1;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const QRect shared = rect & area;
        const qint64 share = qint64(shared.width()) * shared.height();
        if (shared.width() >= std::min(kReachable, rect.width()) && shared.height() >= std::min(kReachable, rect.height()) &&
            share > bestShare) {
            best = area;
            bestShare = share;
        }
    }
    return best;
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
    const QRect rect(stored.x, stored.y, frame->width(), frame->height());
    const QRect area = ReachingScreenArea(rect);
    if (area.isEmpty()) return FALSE;
    // Where it fits, all of it on that screen: a position stored on a larger
    // screen would leave the buttons at its foot out of reach.
    const bool fits = rect.width() <= area.width() && rect.height() <= area.height();
    frame->move(fits ? MovedOnto(rect, area).topLeft() : rect.topLeft());
    return TRUE;
}
