#pragma once

// Inside the window services on Qt: the Qt side of dialogs and controls
// (the rest is in platform/window/core/).

#include <QRect>
#include <QString>

#include "platform/window/core/core.h"
#include "platform/window/core/text.h"

class QIcon;
class QPushButton;
class QWidget;

namespace pm {

struct Window : WindowRecord {
    QWidget* widget = nullptr;
    QString text;  // labels, group boxes and buttons: the text as given, before '&' is escaped
    QPushButton* defaultButton = nullptr;  // frames
};

inline Window* Find(HWND hwnd) { return static_cast<Window*>(FindRecord(hwnd)); }

// Controls.
// Creates the control's widget on the frame at 'rect', in pixels of the frame.
QWidget* CreateControl(Window& control, const DLGITEM& item, QWidget* frame, QRect rect);
QString ControlText(const Window& control);
bool SetControlText(Window& control, const QString& text);

// CopyText of platform/window/core/text.h, and the same for a Qt string.
using ::CopyText;
LONG CopyText(const QString& text, LONG cchMax, char* buffer);

// Moves a rectangle the least needed to lie on the area; where it is too big
// its left and top edges stay on the area.
QRect MovedOnto(QRect rect, const QRect& area);

// The icon behind a pointer handle; a null icon for NULLHANDLE.
QIcon PointerIcon(HPOINTER pointer);

// True once the application exists and can reach the display.
bool ApplicationReady();

}  // namespace pm
