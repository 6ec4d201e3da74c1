// A frame's position and size under a profile key, stored as the text
// "x y width height": logical pixels, x and y of the frame's top-left corner.

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include "platform/window/qt/internal.h"
#include "platform/profile/prf.h"

namespace pm {
namespace {

constexpr ULONG kPositionChars = 48;
// A window counts as reachable when this much of it lies on one screen.
constexpr int kReachable = 48;

struct StoredPosition {
    int x, y, width, height;
};

// Exactly four decimal integers separated by single spaces; sizes positive.
bool Parse(const char* text, StoredPosition* position)
{
    int* const fields[] = {&position->x, &position->y, &position->width, &position->height};
    const char* cursor = text;
    const char* const end = text + std::strlen(text);
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0 && (cursor == end || *cursor++ != ' ')) return false;
        const auto [next, error] = std::from_chars(cursor, end, *fields[i]);
        if (error != std::errc() || next == cursor) return false;
        cursor = next;
    }
    return cursor == end && position->width > 0 && position->height > 0;
}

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
    StoredPosition stored;
    if (PrfQueryProfileString(HINI_USERPROFILE, app, key, nullptr, text, kPositionChars) == 0 || !Parse(text, &stored))
        return FALSE;
    // The frame keeps the size its template and font give it; a stored size
    // from another font or scale would cut its controls off.
    QWidget* frame = window->widget;
    if (!OnSomeScreen(QRect(stored.x, stored.y, frame->width(), frame->height()))) return FALSE;
    frame->move(stored.x, stored.y);
    return TRUE;
}
