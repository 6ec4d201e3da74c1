#pragma once

// For tests only: the Qt widgets behind the handles, and what a procedure
// needs to tell how a message reached it.

#include "platform/window/pm.h"

class QWidget;

// The widget of a dialog (its top-level window) or of a control; nullptr for
// an unknown handle.
QWidget* PmWidget(HWND hwnd);
// Inside a procedure: true when the current message was sent (WinSendMsg, a
// control's notification), false when it was posted and dispatched.
bool PmIsSentMessage();
// Windows in the handle table: dialogs and their controls.
int PmWindowCount();
// Takes a posted message without waiting; false when the queue is empty.
bool PmTakePostedMsg(QMSG* qmsg);
