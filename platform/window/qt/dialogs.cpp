// Dialogs built from templates: dialog units, frames, modal runs and the
// default dialog procedure.

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/window/qt/internal.h"

namespace pm {
namespace {

// Pixels per dialog unit: a horizontal unit is a quarter of the letters'
// average width, a vertical unit an eighth of the font's height. Measured
// once per dialog, not per rectangle.
struct DialogUnits {
    double perX;
    double perY;
};

DialogUnits MeasureDialogUnits()
{
    const QFont font = QApplication::font();
    return {LetterWidth(QFontMetricsF(font)) / 4.0, QFontMetrics(font).height() / 8.0};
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

// A dialog's window. Its controls lie on a page of the template's size that
// is centred where the window is larger (maximized) and scrolls where it is
// smaller (a small screen). The controls stay the window's own children, so
// that assistive technology finds them where it always did.
class DialogFrame : public QWidget {
public:
    DialogFrame(HWND hwnd, QWidget* parent, Qt::WindowFlags flags)
        : QWidget(parent, flags),
          hwnd_(hwnd),
          across_(new QScrollBar(Qt::Horizontal, this)),
          down_(new QScrollBar(Qt::Vertical, this))
    {
        for (QScrollBar* bar : {across_, down_}) {
            bar->hide();
            bar->setFocusPolicy(Qt::NoFocus);
            QObject::connect(bar, &QScrollBar::valueChanged, this, [this] { PlacePage(); });
        }
    }

    void SetPageSize(QSize size)
    {
        page_ = size;
        PlacePage();
    }
    // Where the page lies in the window.
    QRect PageRect() const { return {origin_, page_}; }
    // The controls, in the order they were made.
    QWidgetList Controls() const
    {
        QWidgetList controls;
        for (QObject* child : children())
            if (auto* widget = qobject_cast<QWidget*>(child);
                widget && !widget->isWindow() && widget != across_ && widget != down_)
                controls.append(widget);
        return controls;
    }

    // Scrolls the least needed for the control to lie wholly in view, with
    // the group box around it where that fits too: its title says what the
    // control is.
    void ShowControl(const QWidget* control)
    {
        const QRect view = View();
        const QWidget* group = nullptr;
        for (const QWidget* other : Controls())
            if (other != control && other->focusPolicy() == Qt::NoFocus &&
                other->geometry().contains(control->geometry()) && other->width() <= view.width() &&
                other->height() <= view.height() &&
                (!group || other->width() * other->height() < group->width() * group->height()))
                group = other;
        if (group) ScrollTo(group->geometry());
        ScrollTo(control->geometry());
    }

protected:
    void resizeEvent(QResizeEvent*) override { PlacePage(); }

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
        case Qt::Key_Escape: PostCancel(hwnd_); break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (const Window* window = Find(hwnd_)) PressDefaultButton(*window);
            break;
        default: QWidget::keyPressEvent(event);
        }
    }

    void wheelEvent(QWheelEvent* event) override
    {
        QScrollBar* bar = down_->isVisible() ? down_ : across_;
        if (bar->isVisible()) QCoreApplication::sendEvent(bar, event);
    }

private:
    void ScrollTo(const QRect& rect)
    {
        const QRect view = View();
        const auto scroll = [](QScrollBar* bar, int low, int high, int viewLow, int viewHigh) {
            if (!bar->isVisible()) return;
            if (low < viewLow)
                bar->setValue(bar->value() - (viewLow - low));
            else if (high > viewHigh)
                bar->setValue(bar->value() + std::min(high - viewHigh, low - viewLow));
        };
        scroll(across_, rect.left(), rect.right(), view.left(), view.right());
        scroll(down_, rect.top(), rect.bottom(), view.top(), view.bottom());
    }

    // The part of the window the page shows in, beside the scroll bars.
    QRect View() const
    {
        return {0, 0, width() - (down_->isVisible() ? down_->width() : 0),
                height() - (across_->isVisible() ? across_->height() : 0)};
    }

    void PlacePage()
    {
        const int barWidth = down_->sizeHint().width(), barHeight = across_->sizeHint().height();
        // A bar takes room that may make the other one needed.
        bool needAcross = page_.width() > width(), needDown = page_.height() > height();
        needDown = needDown || (needAcross && page_.height() > height() - barHeight);
        needAcross = needAcross || (needDown && page_.width() > width() - barWidth);
        const QSize view(width() - (needDown ? barWidth : 0), height() - (needAcross ? barHeight : 0));
        {
            const QSignalBlocker quietAcross(across_), quietDown(down_);
            across_->setRange(0, std::max(0, page_.width() - view.width()));
            across_->setPageStep(view.width());
            down_->setRange(0, std::max(0, page_.height() - view.height()));
            down_->setPageStep(view.height());
            across_->setGeometry(0, view.height(), view.width(), barHeight);
            down_->setGeometry(view.width(), 0, barWidth, view.height());
            across_->setVisible(needAcross);
            down_->setVisible(needDown);
            across_->raise();
            down_->raise();
        }
        const QPoint origin(needAcross ? -across_->value() : (view.width() - page_.width()) / 2,
                            needDown ? -down_->value() : (view.height() - page_.height()) / 2);
        const QPoint moved = origin - origin_;
        if (moved.isNull()) return;
        origin_ = origin;
        for (QWidget* control : Controls()) control->move(control->pos() + moved);
    }

    HWND hwnd_;
    QScrollBar* across_;
    QScrollBar* down_;
    QSize page_;
    QPoint origin_;  // the controls were placed with the page at the top-left corner
};

// What assistive technology sees of a dialog: a window or a dialog holding
// its controls, without the scroll bars that only a pointer needs.
class DialogFrameAccessible : public QAccessibleWidget {
public:
    explicit DialogFrameAccessible(DialogFrame* frame)
        : QAccessibleWidget(frame, frame->parentWidget() ? QAccessible::Dialog : QAccessible::Window)
    {
    }

    int childCount() const override { return int(frame()->Controls().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QWidgetList controls = frame()->Controls();
        return index >= 0 && index < controls.size() ? QAccessible::queryAccessibleInterface(controls[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(frame()->Controls().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

private:
    DialogFrame* frame() const { return static_cast<DialogFrame*>(widget()); }
};

// A control that takes the focus is scrolled into view, by whatever way it
// came there: Tab, a mnemonic, the program, assistive technology.
void ScrollToFocus(QWidget*, QWidget* now)
{
    if (auto* frame = now ? dynamic_cast<DialogFrame*>(now->parentWidget()) : nullptr) frame->ShowControl(now);
}

void FollowFocus()
{
    static const bool connected = [] {
        QObject::connect(qApp, &QApplication::focusChanged, qApp, ScrollToFocus);
        return true;
    }();
    (void)connected;
}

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
// any other dialog from its parent's lower-left corner.
QRect FramePlacement(const DialogUnits& units, const DLGTEMPLATE& dialog, const Window* parent)
{
    if (parent) {
        const QRect page = static_cast<const DialogFrame*>(parent->widget)->PageRect();
        return UnitsToPixels(units, dialog.x, dialog.y, dialog.cx, dialog.cy, page.height())
            .translated(parent->widget->mapToGlobal(page.topLeft()));
    }
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    return UnitsToPixels(units, dialog.x, dialog.y, dialog.cx, dialog.cy, area.height()).translated(area.topLeft());
}

}  // namespace

double LetterWidth(const QFontMetricsF& metrics)
{
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    return metrics.horizontalAdvance(letters) / double(letters.size());
}

QRect AreaHoldingMostOf(const QRect& rect, int reachable)
{
    QRect best;
    qint64 bestShare = -1;
    for (const QScreen* screen : QGuiApplication::screens()) {  // the primary one first
        const QRect area = screen->availableGeometry();
        const QRect shared = rect & area;
        const qint64 share = qint64(shared.width()) * shared.height();
        if (shared.width() >= std::min(reachable, rect.width()) &&
            shared.height() >= std::min(reachable, rect.height()) && share > bestShare) {
            best = area;
            bestShare = share;
        }
    }
    return best;
}

void FitFrame(QWidget* frame, const QSize& page, const QRect& area)
{
    // The window manager's frame, once it has told it, takes room as well.
    const QSize room = area.size() - (frame->frameGeometry().size() - frame->size());
    QSize size = page.boundedTo(room);
    // A scroll bar one way takes room the other way, where the screen has it.
    const int bar = frame->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (size.width() < page.width()) size.setHeight(std::min(room.height(), page.height() + bar));
    if (size.height() < page.height()) size.setWidth(std::min(room.width(), page.width() + bar));
    if (OnWayland()) {
        AllowAnySize(frame);
        frame->resize(size);
    } else {
        frame->setFixedSize(size);
    }
}

// A Wayland client that keeps a window at a size of its own dies of a
// maximize, as the shell makes a maximized window take the given size.
void AllowAnySize(QWidget* window)
{
    if (!OnWayland()) return;
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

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
    auto* window = new DialogFrame(frame.hwnd, parentWidget, FrameFlags(dialog.frameFlags, parentWidget != nullptr));
    frame.widget = window;
    FollowFocus();
    ShowText(frame);
    const DialogUnits units = MeasureDialogUnits();
    const QRect client = FramePlacement(units, dialog, parent);
    frame.pageSize = client.size();
    // Wholly on the screen that holds most of its owner or parent; a dialog of
    // the desktop alone on the primary one.
    const Window* anchor = owner ? owner : parent;
    const QRect area = anchor ? AreaHoldingMostOf(anchor->widget->frameGeometry(), 0)
                              : QGuiApplication::primaryScreen()->availableGeometry();
    FitFrame(frame.widget, client.size(), area);
    frame.widget->setGeometry(MovedOnto(QRect(client.topLeft(), frame.widget->size()), area));

    QWidget* previousTabStop = nullptr;
    for (ULONG i = 0; i < dialog.itemCount; ++i) {
        Window& control = *Find(frame.children[i]);
        const DLGITEM& item = dialog.items[i];
        CreateControlWidget(control, frame.widget,
                            UnitsToPixels(units, item.x, item.y, item.cx, item.cy, client.height()));
        if (!(control.style & WS_TABSTOP)) continue;
        if (previousTabStop) QWidget::setTabOrder(previousTabStop, control.widget);
        previousTabStop = control.widget;
    }
    window->SetPageSize(frame.pageSize);
}

QAccessibleInterface* FrameInterface(QObject* object)
{
    auto* frame = dynamic_cast<DialogFrame*>(object);
    return frame ? new DialogFrameAccessible(frame) : nullptr;
}

namespace {

// Once shown the window manager's frame is known: the whole of it goes onto
// the screen, where it fits.
void KeepOnScreen(QWidget* frame)
{
    const QRect outer = frame->frameGeometry();
    const QRect area = AreaHoldingMostOf(outer, 0);
    if (outer.width() <= area.width() && outer.height() <= area.height()) frame->move(MovedOnto(outer, area).topLeft());
}

}  // namespace

void ShowFrame(WindowRecord& frame)
{
    QWidget* widget = static_cast<Window&>(frame).widget;
    widget->show();
    KeepOnScreen(widget);
}

void ShowModal(WindowRecord& frame, bool modal)
{
    QWidget* widget = static_cast<Window&>(frame).widget;
    widget->hide();
    // Modality takes effect when the window is shown.
    widget->setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    if (!modal) return;
    widget->show();
    KeepOnScreen(widget);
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
