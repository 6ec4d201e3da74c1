#pragma once

// Inside the window layer: the handle table, procedure calls and the Qt side
// of dialogs and controls. Only platform/pm*.cpp and dos*.cpp include this.

#include <QRect>
#include <QString>
#include <vector>

#include "platform/window/pm.h"
#include "platform/window/text.h"

class QIcon;
class QPushButton;
class QWidget;

namespace pm {

enum class Kind { Frame, GroupBox, Label, PushButton, CheckBox, Slider, ComboBox, EntryField };

struct Window {
    HWND hwnd = NULLHANDLE;
    HWND parent = NULLHANDLE;  // a control's dialog; a dialog's parent (HWND_DESKTOP or a dialog)
    HWND owner = NULLHANDLE;
    ULONG id = 0;
    Kind kind = Kind::Frame;
    QWidget* widget = nullptr;
    QString text;  // labels, group boxes and buttons: the text as given, before '&' is escaped

    // Frames.
    PFNWP proc = nullptr;
    std::vector<HWND> children;  // in template order
    QPushButton* defaultButton = nullptr;
    bool modal = false;
    bool dismissed = false;
    ULONG result = 0;

    // Check boxes: the state exactly as BM_SETCHECK gave it.
    ULONG checkState = 0;
};

Window* Find(HWND hwnd);
Window& Register(Window window);  // assigns the handle
void Unregister(HWND hwnd);       // forgets the record; the caller deletes the widget
void DestroyAllWindows();
// Posts the message to every dialog whose parent is the desktop.
void PostToDesktopFrames(ULONG msg);

// Calls a dialog's procedure. Sent messages nest inside the caller; a message
// handled at the outermost level of the running loop flushes the profile.
MRESULT CallProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2, bool sent);
// Sends WM_CONTROL (id, code) from a control to its dialog, at once.
void Notify(HWND control, USHORT code);
// Delivers a message taken from the queue.
MRESULT Dispatch(const QMSG& qmsg);
// Takes the next posted message without waiting; false when none is queued.
bool TakeMessage(QMSG* qmsg);
void PutBackMessage(const QMSG& qmsg);  // at the front, for the next take
// Processes Qt events, waiting for at least one when none is pending.
void WaitForEvents();
// Runs a loop of its own until the dialog is dismissed or destroyed, or a
// WM_QUIT arrives (put back for the outer loop).
void RunModalLoop(HWND dialog);

// Controls.
// Creates the control's widget on the frame at 'rect', in pixels of the frame.
QWidget* CreateControl(Window& control, const DLGITEM& item, QWidget* frame, QRect rect);
MRESULT ControlMessage(Window& control, ULONG msg, MPARAM mp1, MPARAM mp2);
QString ControlText(const Window& control);
bool SetControlText(Window& control, const QString& text);

// CopyText of platform/window/text.h, and the same for a Qt string.
using ::CopyText;
LONG CopyText(const QString& text, LONG cchMax, char* buffer);

// The icon behind a pointer handle; a null icon for NULLHANDLE.
QIcon PointerIcon(HPOINTER pointer);

// True once the application exists and can reach the display.
bool ApplicationReady();

}  // namespace pm
