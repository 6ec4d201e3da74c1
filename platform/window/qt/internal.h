#pragma once

// Inside the window services on Qt: the widget behind each record (the rules
// are in platform/window/core/).

#include <QRect>

#include "platform/window/core/core.h"

class QIcon;
class QPalette;
class QWidget;

namespace pm {

struct Window : WindowRecord {
    QWidget* widget = nullptr;
};

inline Window* Find(HWND hwnd) { return static_cast<Window*>(FindRecord(hwnd)); }

// Creates the control's widget on the frame at 'rect', in pixels of the frame.
void CreateControlWidget(Window& control, QWidget* frame, QRect rect);

// Moves a rectangle the least needed to lie on the area; where it is too big
// its left and top edges stay on the area.
QRect MovedOnto(QRect rect, const QRect& area);

// The palette, its dark shade made the window's text colour where it would
// not show on the window (a hand-made high-contrast palette): an etched line
// is its dark line beside a light one.
QPalette WithShadesThatShow(const QPalette& palette);

// Makes the application's style draw the controls as the panel has them,
// where it is Fusion (style.cpp).
void UsePanelStyle();

// The icon behind a pointer handle; a null icon for NULLHANDLE.
QIcon PointerIcon(HPOINTER pointer);

}  // namespace pm
