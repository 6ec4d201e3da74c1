#pragma once

// For tests only, whichever toolkit is behind the window services.

#include "platform/window/pm.h"

// Inside a procedure: true when the current message was sent (WinSendMsg, a
// control's notification), false when it was posted and dispatched.
bool PmIsSentMessage();
// Windows in the handle table: dialogs and their controls.
int PmWindowCount();
// Takes a posted message without waiting; false when the queue is empty.
bool PmTakePostedMsg(QMSG* qmsg);
