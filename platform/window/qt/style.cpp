// The Fusion style as the panel draws it: the sliders' grooves in plain
// rectangles, and every groove and check box edged so that it shows under
// any palette.

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionSlider>
#include <cstdlib>

#include "platform/window/qt/internal.h"

namespace pm {
namespace {

// Two colours a reader tells apart: far enough in grey level.
bool Distinct(const QColor& a, const QColor& b) { return std::abs(qGray(a.rgb()) - qGray(b.rgb())) >= 48; }

// Fusion edges its grooves and boxes in a shade of the window's colour; on a
// hand-made high-contrast palette that shade is the window's colour itself.
QColor FusionEdge(const QPalette& palette) { return palette.color(QPalette::Window).darker(140); }
bool FusionEdgeShows(const QPalette& palette) { return Distinct(FusionEdge(palette), palette.color(QPalette::Window)); }

QColor EdgeColor(const QPalette& palette)
{
    return FusionEdgeShows(palette) ? FusionEdge(palette) : palette.color(QPalette::WindowText);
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
        QStyleOptionSlider rest = *slider;
        rest.subControls &= ~SC_SliderGroove;
        QProxyStyle::drawComplexControl(control, &rest, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // An unticked box is the base colour inside that edge: where the base
        // is the window's colour too, nothing of it would show.
        if (element == PE_IndicatorCheckBox && !FusionEdgeShows(option->palette))
            DrawEdge(painter, option->rect, option->palette.color(QPalette::WindowText));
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
};

}  // namespace

void UsePanelStyle()
{
    const QString base = QApplication::style()->name();
    if (base.compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0) QApplication::setStyle(new PanelStyle(base));
}

}  // namespace pm
