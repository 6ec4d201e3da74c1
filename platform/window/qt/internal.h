#pragma once

// Inside the window services on Qt: the widget behind each record (the rules
// are in platform/window/core/).

#include <QRect>

#include "platform/window/core/core.h"

class QAccessibleInterface;
class QIcon;
class QLineEdit;
class QObject;
class QWidget;

namespace pm {

struct Window : WindowRecord {
    QWidget* widget = nullptr;
};

inline Window* Find(HWND hwnd) { return static_cast<Window*>(FindRecord(hwnd)); }

// Creates the control's widget on the frame at 'rect', in pixels of the frame.
void CreateControlWidget(Window& control, QWidget* frame, QRect rect);

// An entry field's widget, and the interface assistive technology reads it
// through (nullptr for any other object).
QLineEdit* NewEntryLine(QWidget* frame);
QAccessibleInterface* EntryLineInterface(QObject* object);

// Moves a rectangle the least needed to lie on the area; where it is too big
// its left and top edges stay on the area.
QRect MovedOnto(QRect rect, const QRect& area);

// The icon behind a pointer handle; a null icon for NULLHANDLE.
QIcon PointerIcon(HPOINTER pointer);

}  // namespace pm
