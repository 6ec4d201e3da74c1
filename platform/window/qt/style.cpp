// The Fusion style as the panel draws it: the sliders' grooves and handles
// and the check boxes in plain rectangles, each edged so that it shows under
// any palette.

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cstdlib>

#include "platform/window/qt/internal.h"

namespace pm {
namespace {

// Two colours a reader tells apart: far enough in grey level.
bool Distinct(const QColor& a, const QColor& b) { return std::abs(qGray(a.rgb()) - qGray(b.rgb())) >= 48; }

// Fusion edges its grooves and boxes in a shade of the window's colour; on a
// hand-made high-contrast palette that shade is the window's colour itself.
QColor EdgeColor(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor fusion = window.darker(140);
    return Distinct(fusion, window) ? fusion : palette.color(QPalette::WindowText);
}

// A one-pixel edge inside `rect`, its corners left out as Fusion rounds them.
void DrawEdge(QPainter* painter, const QRect& rect, const QColor& color)
{
    painter->fillRect(rect.left() + 1, rect.top(), rect.width() - 2, 1, color);
    painter->fillRect(rect.left() + 1, rect.bottom(), rect.width() - 2, 1, color);
    painter->fillRect(rect.left(), rect.top() + 1, 1, rect.height() - 2, color);
    painter->fillRect(rect.right(), rect.top() + 1, 1, rect.height() - 2, color);
}

class PanelStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_Slider || !slider || !(slider->subControls & SC_SliderGroove)) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        DrawGroove(*slider, painter, widget);
        if (slider->subControls & SC_SliderHandle) DrawHandle(*slider, painter, widget);
        QStyleOptionSlider rest = *slider;
        rest.subControls &= ~(SC_SliderGroove | SC_SliderHandle);
        if (rest.subControls & SC_SliderTickmarks) QProxyStyle::drawComplexControl(control, &rest, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_IndicatorCheckBox)
            DrawCheckBox(*option, painter);
        else
            QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    // Fusion paints a groove as antialiased gradients into a cached pixmap;
    // its raster engine hands every fill that tall to QtGui's thread pool,
    // which starts a thread per core for microseconds of work. Opaque
    // rectangles are filled in place.
    void DrawGroove(const QStyleOptionSlider& slider, QPainter* painter, const QWidget* widget) const
    {
        const QRect groove = subControlRect(CC_Slider, &slider, SC_SliderGroove, widget);
        const QRect handle = subControlRect(CC_Slider, &slider, SC_SliderHandle, widget);
        if (!groove.isValid()) return;
        const QPalette& palette = slider.palette;
        const QRect inside = groove.adjusted(1, 1, -1, -1);
        painter->fillRect(inside, palette.color(QPalette::Window).darker(110));
        // The part from the start to the handle, in the highlight, as Fusion has it.
        QRect filled = inside;
        if (slider.orientation == Qt::Horizontal) {
            if (slider.upsideDown)
                filled.setLeft(handle.right());
            else
                filled.setRight(handle.left());
        } else {
            if (slider.upsideDown)
                filled.setTop(handle.bottom());
            else
                filled.setBottom(handle.top());
        }
        if (filled.isValid()) painter->fillRect(filled, palette.color(QPalette::Highlight));
        DrawEdge(painter, groove, EdgeColor(palette));
    }

    // The handle in the button's colour inside the same edge, darker while
    // it is dragged, edged in the highlight while the keyboard has the focus.
    void DrawHandle(const QStyleOptionSlider& slider, QPainter* painter, const QWidget* widget) const
    {
        const QRect handle = subControlRect(CC_Slider, &slider, SC_SliderHandle, widget);
        if (!handle.isValid()) return;
        const QPalette& palette = slider.palette;
        const QColor button = palette.color(QPalette::Button);
        const bool dragged = (slider.state & State_Sunken) && (slider.activeSubControls & SC_SliderHandle);
        painter->fillRect(handle.adjusted(1, 1, -1, -1), dragged ? button.darker(110) : button);
        const bool keyboardFocus = (slider.state & State_HasFocus) && (slider.state & State_KeyboardFocusChange);
        DrawEdge(painter, handle, keyboardFocus ? palette.color(QPalette::Highlight) : EdgeColor(palette));
    }

    // Fusion's box, drawn as it looks: gradients and a stroked outline cost
    // the first paint more than the rest of a check box. An unticked box is
    // the base colour inside its edge, so the edge must show on the window.
    static void DrawCheckBox(const QStyleOption& option, QPainter* painter)
    {
        const QPalette& palette = option.palette;
        const QRect box = option.rect;
        const QColor base = palette.color(QPalette::Base);
        painter->fillRect(box.adjusted(1, 1, -1, -1), option.state & State_Sunken ? base.darker(110) : base);
        const bool keyboardFocus = (option.state & State_HasFocus) && (option.state & State_KeyboardFocusChange);
        DrawEdge(painter, box, keyboardFocus ? palette.color(QPalette::Highlight) : EdgeColor(palette));
        const QColor mark = palette.color(QPalette::Text);
        if (option.state & State_NoChange) {
            painter->fillRect(box.adjusted(3, box.height() / 2 - 1, -3, -(box.height() - 1) / 2 + 1), mark);
        } else if (option.state & State_On) {
            // Fusion's tick: a stroke of about a seventh of the box, its ends
            // inside the box's padding.
            const qreal side = box.height();
            const qreal padding = 1 + box.width() * 0.13;
            QPainterPath tick;
            tick.moveTo(padding + side * 0.11, side * 0.47);
            tick.lineTo(side * 0.5, side - padding);
            tick.lineTo(side - padding, padding);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(mark, std::clamp(1.5, 0.13 * side, 0.20 * side)));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick.translated(QPointF(box.topLeft()) + QPointF(-0.8, 0.5)));
            painter->restore();
        }
    }
};

}  // namespace

QPalette WithShadesThatShow(const QPalette& palette)
{
    if (Distinct(palette.color(QPalette::Dark), palette.color(QPalette::Window))) return palette;
    QPalette shown = palette;
    shown.setColor(QPalette::Dark, palette.color(QPalette::WindowText));
    return shown;
}

void UsePanelStyle()
{
    const QString base = QApplication::style()->name();
    if (base.compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0) QApplication::setStyle(new PanelStyle(base));
}

}  // namespace pm
