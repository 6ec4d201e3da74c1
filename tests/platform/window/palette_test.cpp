// Every slider's groove and handle, every unticked box and every group's frame shows
// under the palette the user chose, hand-made high-contrast ones too: the
// edges are read back from the pixels the widgets draw.

#include <QCheckBox>
#include <QImage>
#include <QPalette>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QWidget>
#include <cstdlib>
#include <vector>

#include "platform/window/qt/qt.h"
#include "tests/platform/window/pm_fixture.h"

namespace {

struct PaletteCase {
    const char* name;
    QPalette palette;
};

void PrintTo(const PaletteCase& row, std::ostream* out) { *out << row.name; }

// Foreground and background roles each of one colour, as a user makes them by hand.
QPalette TwoColours(const QColor& foreground, const QColor& background)
{
    return QPalette(foreground, background, background, background, background, foreground, foreground, background,
                    background);
}

const PaletteCase Palettes[] = {
    {"the style's own", QPalette()},
    {"white on black", TwoColours(Qt::white, Qt::black)},
    {"black on white", TwoColours(Qt::black, Qt::white)},
    {"yellow on black", TwoColours(Qt::yellow, Qt::black)},
};

bool Shows(QRgb pixel, const QColor& window) { return std::abs(qGray(pixel) - qGray(window.rgb())) >= 48; }

// The share of the rectangle's edge pixels, corners left out, that show on the window.
double EdgeShown(const QImage& image, const QRect& rect, const QColor& window)
{
    std::vector<QPoint> edge;
    for (int x = rect.left() + 1; x < rect.right(); ++x) edge.insert(edge.end(), {{x, rect.top()}, {x, rect.bottom()}});
    for (int y = rect.top() + 1; y < rect.bottom(); ++y) edge.insert(edge.end(), {{rect.left(), y}, {rect.right(), y}});
    int shown = 0;
    for (const QPoint& at : edge) shown += Shows(image.pixel(at), window);
    return edge.empty() ? 0 : double(shown) / double(edge.size());
}

// The option the slider paints with: its groove and handle where it draws them.
QStyleOptionSlider OptionOf(const QSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = slider->orientation();
    option.maximum = slider->maximum();
    option.minimum = slider->minimum();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.upsideDown =
        slider->orientation() == Qt::Horizontal ? slider->invertedAppearance() : !slider->invertedAppearance();
    option.direction = Qt::LeftToRight;
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    if (slider->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    return option;
}

class PaletteTest : public PmTest, public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(PaletteTest, GroovesHandlesBoxesAndFramesShowTheirEdges)
{
    const HWND dialog = CreateFixture();
    QWidget* frame = PmWidget(dialog);
    frame->setPalette(GetParam().palette);
    const QColor window = frame->palette().color(QPalette::Window);

    auto* slider = static_cast<QSlider*>(Widget(dialog, kSlider));
    const QStyleOptionSlider sliderOption = OptionOf(slider);
    const QRect groove =
        slider->style()->subControlRect(QStyle::CC_Slider, &sliderOption, QStyle::SC_SliderGroove, slider);
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &sliderOption, QStyle::SC_SliderHandle, slider);
    const QImage drawn = slider->grab().toImage();
    // The handle covers a part of the groove's edge.
    EXPECT_GE(EdgeShown(drawn, groove, window), 0.6) << "the groove's edge";
    EXPECT_GE(EdgeShown(drawn, handle, window), 0.9) << "the handle's edge";

    auto* box = static_cast<QCheckBox*>(Widget(dialog, kCheck));
    ASSERT_FALSE(box->isChecked());
    QStyleOptionButton boxOption;
    boxOption.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &boxOption, box);
    EXPECT_GE(EdgeShown(box->grab().toImage(), indicator, window), 0.9) << "the unticked box's edge";

    // A group's frame is etched from the middle of its title down: its dark
    // line runs along the top and left edges and one pixel inside the right
    // and bottom ones. The title covers a part of its top.
    QWidget* group = Widget(dialog, kGroup);
    const QRect frameLine = group->rect().adjusted(0, group->fontMetrics().height() / 2, -1, -1);
    EXPECT_GE(EdgeShown(group->grab().toImage(), frameLine, window), 0.6) << "the group's frame";
    WinDestroyWindow(dialog);
}

INSTANTIATE_TEST_SUITE_P(Palettes, PaletteTest, ::testing::ValuesIn(Palettes));

}  // namespace
