// The second yardstick: a plain Qt 6 dialog with the main window's 52
// controls (eight group boxes, twelve sliders, 26 check boxes, two lists, a
// label, three buttons), laid out the ordinary Qt way, running until killed.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// Builds the whole dialog in one pass from nested layouts, then hands control to Qt's event loop.
// No signal is connected, so the controls only have to be created, laid out and painted. Widgets
// are made without a parent and get one when their layout belongs to a box or the dialog, which
// then owns and deletes them. A slider of 32 steps runs from 0 to 31, with 0 at the top because
// its appearance is inverted.
QSlider* Slider(int steps)
{
    auto* slider = new QSlider(Qt::Vertical);
    slider->setRange(0, steps - 1);
    slider->setInvertedAppearance(true);
    return slider;
}

// A stereo strip group: two on boxes, two sliders, Both and Lock.
QGroupBox* StereoGroup(const char* title, int steps)
{
    auto* group = new QGroupBox(title);
    auto* grid = new QGridLayout(group);
    for (int side = 0; side < 2; ++side) {
        grid->addWidget(new QCheckBox, 0, side);
        grid->addWidget(Slider(steps), 1, side);
    }
    // Spans both columns, under the left and right controls.
    grid->addWidget(new QCheckBox("Both"), 2, 0, 1, 2);
    grid->addWidget(new QCheckBox("Lock"), 3, 0, 1, 2);
    return group;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Declared after the application object, so it is destroyed first, as Qt requires of widgets.
    QDialog dialog;
    dialog.setWindowTitle("Plain dialog");
    auto* column = new QVBoxLayout(&dialog);
    auto* groups = new QHBoxLayout;
    column->addLayout(groups);
    // Four groups give 8 of the twelve sliders and 16 of the 26 check boxes.
    for (const char* title : {"DAC", "Line", "AUX1", "AUX2"}) groups->addWidget(StereoGroup(title, 32));

    auto* middle = new QVBoxLayout;
    auto* sources = new QGroupBox("ADC Source");
    auto* sourceRow = new QHBoxLayout(sources);
    for (int side = 0; side < 2; ++side) {
        auto* list = new QComboBox;
        list->addItems({"Line", "AUX1", "Mic", "Mix"});
        sourceRow->addWidget(list);
    }
    middle->addWidget(sources);
    auto* lower = new QHBoxLayout;
    auto* mono = new QGroupBox("Mono");
    auto* monoColumn = new QVBoxLayout(mono);
    monoColumn->addWidget(new QCheckBox);
    monoColumn->addWidget(Slider(16));
    for (const char* text : {"Bypass", "O Mute", "Lock"}) monoColumn->addWidget(new QCheckBox(text));
    auto* loop = new QGroupBox("Loop");
    auto* loopColumn = new QVBoxLayout(loop);
    loopColumn->addWidget(new QCheckBox);
    loopColumn->addWidget(Slider(64));
    loopColumn->addWidget(new QCheckBox("Lock"));
    lower->addWidget(mono);
    lower->addWidget(loop);
    middle->addLayout(lower);
    // Only here do the boxes in the middle column get the dialog as their parent; until then their
    // layout belongs to nothing.
    groups->addLayout(middle);

    // Its two sliders and four check boxes complete the twelve and the 26.
    auto* adc = new QGroupBox("ADC");
    auto* grid = new QGridLayout(adc);
    grid->addWidget(Slider(16), 0, 0);
    grid->addWidget(Slider(16), 0, 1);
    grid->addWidget(new QLabel("+20dB"), 1, 0, 1, 2);
    grid->addWidget(new QCheckBox, 2, 0);
    grid->addWidget(new QCheckBox, 2, 1);
    grid->addWidget(new QCheckBox("Both"), 3, 0, 1, 2);
    grid->addWidget(new QCheckBox("Lock"), 4, 0, 1, 2);
    groups->addWidget(adc);

    auto* buttons = new QHBoxLayout;
    for (const char* text : {"Settings", "About", "Exit"}) buttons->addWidget(new QPushButton(text));
    column->addLayout(buttons);
    dialog.show();
    return app.exec();
}
