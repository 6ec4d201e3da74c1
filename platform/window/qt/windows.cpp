// The calls that act on any window, as Qt keeps windows.

#include <QWidget>

#include "platform/window/qt/internal.h"
#include "platform/window/qt/qt.h"

namespace pm {

std::unique_ptr<WindowRecord> NewWindowRecord() { return std::make_unique<Window>(); }

void ShowEnabled(WindowRecord& window) { static_cast<Window&>(window).widget->setEnabled(window.enabled); }

}  // namespace pm

// ---- Test access ---------------------------------------------------------------

QWidget* PmWidget(HWND hwnd)
{
    const pm::Window* window = pm::Find(hwnd);
    return window ? window->widget : nullptr;
}
