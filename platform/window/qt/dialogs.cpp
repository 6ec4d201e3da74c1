// Dialogs built from templates: dialog units, frames, modal runs and the
// default dialog procedure.

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/window/qt/internal.h"

namespace pm {
namespace {

// Pixels per dialog unit: a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its height. Measured
// once per dialog, not per rectangle.
struct DialogUnits {
    double perX;
    double perY;
};

DialogUnits MeasureDialogUnits()
{
    const QFontMetrics metrics(QApplication::font());
    return {metrics.averageCharWidth() / 4.0, metrics.height() / 8.0};
}

// Converts a template rectangle to pixels within a parent 'parentHeight'
// pixels high; y counts upward from the parent's lower edge. Edges are
// rounded, not sizes, so that neighbours meet.
QRect UnitsToPixels(const DialogUnits& units, int x, int y, int cx, int cy, int parentHeight)
{
    const auto pixels = [](int count, double perUnit) { return int(std::lround(count * perUnit)); };
    const int left = pixels(x, units.perX);
    const int right = pixels(x + cx, units.perX);
    const int top = parentHeight - pixels(y + cy, units.perY);
    const int bottom = parentHeight - pixels(y, units.perY);
    return {QPoint(left, top), QSize(right - left, bottom - top)};
}

class DialogFrame : public QWidget {
public:
    DialogFrame(HWND hwnd, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), hwnd_(hwnd) {}

protected:
    // The window manager's close request becomes WM_CLOSE; the procedure decides.
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        WinPostMsg(hwnd_, WM_CLOSE, 0, 0);
    }

    // Keys that no control took: Escape cancels, Enter presses the default button.
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Escape:
            PostCancel(hwnd_);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (const Window* window = Find(hwnd_)) PressDefaultButton(*window);
            break;
        default:
            QWidget::keyPressEvent(event);
        }
    }

private:
    HWND hwnd_;
};

Qt::WindowFlags FrameFlags(ULONG frameFlags, bool hasParent)
{
    Qt::WindowFlags flags = (hasParent ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
    if (frameFlags & FCF_TITLEBAR) flags |= Qt::WindowTitleHint;
    if (frameFlags & FCF_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (frameFlags & FCF_MINBUTTON) flags |= Qt::WindowMinimizeButtonHint;
    return flags;
}

// Where the frame's client area goes, in global coordinates: a dialog of the
// desktop by its template position on the primary screen's available area,
// moved onto it; any other dialog from its parent's lower-left corner.
QRect FramePlacement(const DialogUnits& units, const DLGTEMPLATE& dialog, const Window* parent)
{
    if (parent) {
        const QWidget* base = parent->widget;
        return UnitsToPixels(units, dialog.x, dialog.y, dialog.cx, dialog.cy, base->height())
            .translated(base->mapToGlobal(QPoint(0, 0)));
    }
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect rect =
        UnitsToPixels(units, dialog.x, dialog.y, dialog.cx, dialog.cy, area.height()).translated(area.topLeft());
    return MovedOnto(rect, area);
}

}  // namespace

QRect MovedOnto(QRect rect, const QRect& area)
{
    const auto fit = [](int start, int length, int areaStart, int areaLength) {
        return std::max(areaStart, std::min(start, areaStart + areaLength - length));
    };
    rect.moveTo(fit(rect.x(), rect.width(), area.x(), area.width()),
                fit(rect.y(), rect.height(), area.y(), area.height()));
    return rect;
}

void CreateDialogWindows(WindowRecord& record, const DLGTEMPLATE& dialog)
{
    Window& frame = static_cast<Window&>(record);
    const Window* parent = Find(frame.parent);
    const Window* owner = Find(frame.owner);
    QWidget* parentWidget = parent ? parent->widget : owner ? owner->widget : nullptr;
    frame.widget = new DialogFrame(frame.hwnd, parentWidget, FrameFlags(dialog.frameFlags, parentWidget != nullptr));
    ShowText(frame);
    const DialogUnits units = MeasureDialogUnits();
    const QRect client = FramePlacement(units, dialog, parent);
    frame.widget->setFixedSize(client.size());
    frame.widget->setGeometry(client);

    QWidget* previousTabStop = nullptr;
    for (ULONG i = 0; i < dialog.itemCount; ++i) {
        Window& control = *Find(frame.children[i]);
        const DLGITEM& item = dialog.items[i];
        CreateControlWidget(control, frame.widget, UnitsToPixels(units, item.x, item.y, item.cx, item.cy, client.height()));
        if (!(control.style & WS_TABSTOP)) continue;
        if (previousTabStop) QWidget::setTabOrder(previousTabStop, control.widget);
        previousTabStop = control.widget;
    }
}

void ShowFrame(WindowRecord& frame) { static_cast<Window&>(frame).widget->show(); }

void ShowModal(WindowRecord& frame, bool modal)
{
    QWidget* widget = static_cast<Window&>(frame).widget;
    widget->hide();
    // Modality takes effect when the window is shown.
    widget->setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    if (!modal) return;
    widget->show();
    widget->activateWindow();
}

void HideFrame(WindowRecord& frame) { static_cast<Window&>(frame).widget->hide(); }

void SetFrameIcon(WindowRecord& frame, HPOINTER icon)
{
    static_cast<Window&>(frame).widget->setWindowIcon(PointerIcon(icon));
}

// Dialogs it owned or parented went first, as their widgets may be its children.
void DestroyFrameWindow(WindowRecord& frame) { delete static_cast<Window&>(frame).widget; }

}  // namespace pm
