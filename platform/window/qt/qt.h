#pragma once

// For tests only: the Qt widgets behind the handles, and what a procedure
// needs to tell how a message reached it.

#include "platform/window/test_access.h"

class QWidget;

// The widget of a dialog (its top-level window) or of a control; nullptr for
// an unknown handle.
QWidget* PmWidget(HWND hwnd);
