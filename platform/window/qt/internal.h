#pragma once

// Inside the window services on Qt: the widget behind each record (the rules
// are in platform/window/core/).

#include <QRect>
#include <QSize>

#include "platform/window/core/core.h"

class QAccessibleInterface;
class QFontMetricsF;
class QIcon;
class QLineEdit;
class QObject;
class QPalette;
class QWidget;

namespace pm {

struct Window : WindowRecord {
    QWidget* widget = nullptr;  // a dialog's: its top-level window
    QSize pageSize;             // a dialog's: its template's size, in pixels
};

inline Window* Find(HWND hwnd) { return static_cast<Window*>(FindRecord(hwnd)); }

// The average width of the letters a-z and A-Z: the measure across of the
// dialog units and the group boxes' indents. Not the font's own average
// character width: a CJK font's counts its ideographs, nearly twice as wide
// as the Latin letters the panel's texts are set in.
double LetterWidth(const QFontMetricsF& metrics);

// Whether the display is a Wayland compositor's, where a client has no
// position of its own and takes the size a maximize gives.
bool OnWayland();

// Creates the control's widget on the frame at 'rect', in pixels of the frame.
void CreateControlWidget(Window& control, QWidget* frame, QRect rect);

// An entry field's widget, and the interface assistive technology reads it
// through (nullptr for any other object).
QLineEdit* NewEntryLine(QWidget* frame);
QAccessibleInterface* EntryLineInterface(QObject* object);
// The same for a dialog's window.
QAccessibleInterface* FrameInterface(QObject* object);

// The available area of the screen that holds most of the rectangle, among
// those that hold at least 'reachable' pixels of it each way (of the primary
// one first where they hold as much); an empty one when there is none.
QRect AreaHoldingMostOf(const QRect& rect, int reachable);
// Gives a dialog's window the size of its page, or of the area where the
// page is larger.
void FitFrame(QWidget* frame, const QSize& page, const QRect& area);
// Lets a window of Qt's own making (a message box) take the size a Wayland
// compositor asks for; elsewhere it keeps its own.
void AllowAnySize(QWidget* window);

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
