// Controls: the Qt widget behind each template class, what it shows and the
// user's input it reports.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCursor>
#include <QFontMetrics>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStaticText>
#include <QSlider>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>
#include <qdrawutil.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/window/qt/internal.h"

namespace pm {
namespace {

// A group box drawn the way the templates expect: the frame's top line runs
// through the middle of the title, so the controls under the title have the
// whole rectangle below it. It is a sibling of the controls on it.
class GroupFrame : public QWidget {
public:
    using QWidget::QWidget;

    void setTitle(const QString& title)
    {
        title_ = title;
        setAccessibleName(title);  // a plain widget otherwise has no name for assistive technology
        laidOut_ = false;
        UpdateTip();
        update();
    }
    void setOwnTip(const QString& tip)
    {
        ownTip_ = tip;
        UpdateTip();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!laidOut_) Layout();
        // Each repaint of a control lying on the group (a slider's step)
        // reaches the group too; only its etched lines, two pixels wide, and
        // its title are its own.
        if (frame_.adjusted(2, 2, -2, -2).contains(event->rect()) && !event->rect().intersects(band_)) return;
        QStylePainter painter(this);
        // An etched line, as every style draws a plain frame; a style's own
        // group box frame would keep its room for a title above the line.
        qDrawShadeRect(&painter, frame_, WithShadesThatShow(palette()), true, 1, 0);
        if (title_.isEmpty()) return;
        painter.fillRect(band_, palette().window());
        painter.setPen(palette().color(QPalette::WindowText));  // the current group: greyed while disabled
        painter.drawStaticText(band_.topLeft() + QPoint(gap_, 0), shown_);
    }

    void resizeEvent(QResizeEvent*) override
    {
        laidOut_ = false;
        UpdateTip();
    }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            laidOut_ = false;
            UpdateTip();
        }
        QWidget::changeEvent(event);
    }

private:
    // As far in as a letter is wide, the title a half letter clear of the line.
    int Indent() const { return int(std::lround(LetterWidth(QFontMetricsF(font())))); }
    int Gap() const { return std::max(1, Indent() / 2); }
    int Room() const { return width() - 2 * (Indent() + Gap()); }
    // A title cut to fit is read whole in the tooltip, unless the program gave one.
    void UpdateTip()
    {
        const bool cut = fontMetrics().horizontalAdvance(title_) > Room();
        setToolTip(!ownTip_.isEmpty() ? ownTip_ : cut ? title_ : QString());
    }

    // Shaping the title is most of a repaint's cost; the frames are repainted
    // on every slider step beside them, so the shaped title is kept.
    void Layout()
    {
        const QFontMetrics metrics = fontMetrics();
        frame_ = rect().adjusted(0, metrics.height() / 2, 0, 0);
        band_ = QRect();
        laidOut_ = true;
        if (title_.isEmpty()) return;
        gap_ = Gap();
        // Each measure shapes the title anew: a title that fits is measured once.
        const int room = Room();
        int advance = metrics.horizontalAdvance(title_);
        QString shown = title_;
        if (advance > room) {
            shown = metrics.elidedText(title_, Qt::ElideRight, room);
            advance = metrics.horizontalAdvance(shown);
        }
        band_ = QRect(Indent(), 0, advance + 2 * gap_, metrics.height());
        shown_.setText(shown);
        shown_.setTextFormat(Qt::PlainText);
        shown_.prepare(QTransform(), font());
    }

    QString title_;
    QString ownTip_;  // WM_SETTOOLTIP's
    bool laidOut_ = false;
    QStaticText shown_;  // the title as it fits, shaped once
    QRect frame_;        // the etched lines' rectangle
    QRect band_;         // where the title goes, over the frame's top line
    int gap_ = 0;
};

// Texts are shown as they are: '&' is no mnemonic here.
QString Shown(const QString& text)
{
    QString shown = text;
    return shown.replace(QLatin1Char('&'), QLatin1String("&&"));
}

Qt::Alignment LabelAlignment(ULONG style)
{
    if (style & DT_CENTER) return Qt::AlignHCenter | Qt::AlignVCenter;
    if (style & DT_RIGHT) return Qt::AlignRight | Qt::AlignVCenter;
    return Qt::AlignLeft | Qt::AlignVCenter;
}

// The room a control's content takes: a check box's box and text, a
// label's text, an entry field's frame around one line.
QSize ContentSize(const Window& control)
{
    QWidget* widget = control.widget;
    if (control.kind != Kind::CheckBox) return widget->sizeHint();
    QStyleOptionButton option;
    option.initFrom(widget);
    option.rect.setWidth(QWIDGETSIZE_MAX);
    const QStyle* style = widget->style();
    const int width = control.text.empty()
                          ? style->subElementRect(QStyle::SE_CheckBoxIndicator, &option, widget).right() + 1
                          : style->subElementRect(QStyle::SE_CheckBoxContents, &option, widget).left() +
                                widget->fontMetrics().horizontalAdvance(QString::fromStdString(control.text));
    return {width, widget->sizeHint().height()};
}

// The template's rectangles were drawn for another font; a check box or a
// text that needs more room grows away from its aligned edge, and an entry
// field grows about its middle to the height its frame needs, so nothing is
// cut off.
QRect FitContent(Kind kind, ULONG style, QSize needed, QRect rect)
{
    const auto grow = [](int& start, int& length, int wanted, int startShare) {
        if (wanted <= length) return;
        start -= (wanted - length) * startShare / 2;
        length = wanted;
    };
    int x = rect.x(), y = rect.y(), width = rect.width(), height = rect.height();
    switch (kind) {
    case Kind::CheckBox:
        grow(x, width, needed.width(), 0);
        grow(y, height, needed.height(), 1);
        break;
    case Kind::Label:
        grow(x, width, needed.width(), style & DT_CENTER ? 1 : style & DT_RIGHT ? 2 : 0);
        grow(y, height, needed.height(), 1);
        break;
    case Kind::EntryField: grow(y, height, needed.height(), 1); break;
    default: break;
    }
    return {x, y, width, height};
}

template <typename Widget>
Widget* As(const Window& control)
{
    return static_cast<Widget*>(control.widget);
}

// A slider that carries the text WM_SETACCESSIBLEVALUE gave it, for its
// accessible interface.
class ArmSlider : public QSlider {
public:
    ArmSlider(HWND handle, Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent), hwnd(handle) {}
    const HWND hwnd;
    QString valueText;
};

// What assistive technology sees of a slider: its value in the program's
// units (dB, by WM_SETACCESSIBLESCALE), so that each step is told as its
// level, and as the program words it ("-12.0 dB, muted"). A value set from
// outside goes to the nearest step.
class ArmSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ArmSliderAccessible(ArmSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value && !slider()->valueText.isEmpty()) return slider()->valueText;
        if (t == QAccessible::Value) return QString::number(slider()->value());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return ValueAt(slider()->value()); }
    void setCurrentValue(const QVariant& value) override
    {
        if (const WindowRecord* scale = FindRecord(slider()->hwnd))
            slider()->setValue(PositionNearest(*scale, value.toDouble()));
    }
    QVariant maximumValue() const override
    {
        return std::max(ValueAt(slider()->minimum()), ValueAt(slider()->maximum()));
    }
    QVariant minimumValue() const override
    {
        return std::min(ValueAt(slider()->minimum()), ValueAt(slider()->maximum()));
    }
    QVariant minimumStepSize() const override
    {
        const WindowRecord* scale = FindRecord(slider()->hwnd);
        return scale && scale->positionsPerStep > 0 ? std::abs(scale->valuePerStepTenths) / 10.0 : 1.0;
    }

private:
    ArmSlider* slider() const { return static_cast<ArmSlider*>(widget()); }
    // The record goes before the widget when a dialog is destroyed.
    double ValueAt(int position) const
    {
        const WindowRecord* scale = FindRecord(slider()->hwnd);
        return scale ? AccessibleValue(*scale, position) : position;
    }
};

QWidget* CreateSlider(HWND hwnd, ULONG style, int increments, QWidget* frame)
{
    const bool vertical = style & SLS_VERTICAL;
    auto* slider = new ArmSlider(hwnd, vertical ? Qt::Vertical : Qt::Horizontal, frame);
    slider->setRange(0, increments - 1);
    slider->setSingleStep(1);
    slider->setPageStep(std::max(1, increments / 8));
    slider->setTracking(true);
    // Home at the top: 0 is drawn at the top and the arrow keys move the arm the way it looks.
    const bool homeTop = vertical && (style & SLS_HOMETOP);
    slider->setInvertedAppearance(homeTop);
    slider->setInvertedControls(homeTop);
    QObject::connect(slider, &QSlider::valueChanged, slider, [hwnd, slider](int value) {
        MoveSlider(*Find(hwnd), value, slider->isSliderDown() ? SLN_SLIDERTRACK : SLN_CHANGE);
    });
    return slider;
}

QWidget* CreateCheckBox(HWND hwnd, QWidget* frame)
{
    auto* box = new QCheckBox(frame);
    // Toggled, not clicked: assistive technology's Toggle action changes the
    // state without a click.
    QObject::connect(box, &QCheckBox::toggled, box,
                     [hwnd](bool checked) { SetCheckState(*Find(hwnd), checked ? 1 : 0); });
    return box;
}

QWidget* CreatePushButton(HWND hwnd, ULONG style, QWidget* frame)
{
    auto* button = new QPushButton(frame);
    // Enter presses the focused button, else the dialog's default one.
    button->setAutoDefault(true);
    button->setDefault(style & BS_DEFAULT);
    QObject::connect(button, &QPushButton::clicked, button, [hwnd] { PressButton(*Find(hwnd)); });
    return button;
}

// A drop-down list whose accessible name is the one it was given. Qt on Linux
// names a combo box after its current item and leaves the name to a label
// relation; these lists have no label.
class ListBox : public QComboBox {
public:
    using QComboBox::QComboBox;

    void setOwnTip(const QString& tip)
    {
        ownTip_ = tip;
        UpdateTips();
    }
    // Items cut to fit are read whole in tooltips: the current one on the
    // closed list (unless the program gave a tooltip), each in the list that
    // drops down, which is as wide.
    void UpdateTips()
    {
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const int room =
            style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
        const QFontMetrics metrics = fontMetrics();
        const auto cut = [&](const QString& text) { return metrics.horizontalAdvance(text) > room; };
        for (int i = 0; i < count(); ++i)
            setItemData(i, cut(itemText(i)) ? QVariant(itemText(i)) : QVariant(), Qt::ToolTipRole);
        setToolTip(!ownTip_.isEmpty() ? ownTip_ : cut(currentText()) ? currentText() : QString());
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QComboBox::resizeEvent(event);
        UpdateTips();
    }

private:
    QString ownTip_;  // WM_SETTOOLTIP's
};

class ListBoxAccessible : public QAccessibleWidget {
public:
    explicit ListBoxAccessible(ListBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value || (t == QAccessible::Name && list()->accessibleName().isEmpty()))
            return list()->currentText();
        return QAccessibleWidget::text(t);
    }
    // The items, in the list that drops down.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == list()->view() ? 0 : -1;
    }

private:
    ListBox* list() const { return static_cast<ListBox*>(widget()); }
};

QAccessibleInterface* ControlAccessibleFactory(const QString&, QObject* object)
{
    if (auto* slider = dynamic_cast<ArmSlider*>(object)) return new ArmSliderAccessible(slider);
    if (auto* list = dynamic_cast<ListBox*>(object)) return new ListBoxAccessible(list);
    if (QAccessibleInterface* frame = FrameInterface(object)) return frame;
    return EntryLineInterface(object);
}

// Once per process, before assistive technology asks for the first control.
void InstallAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(ControlAccessibleFactory);
        return true;
    }();
    (void)installed;
}

QWidget* CreateComboBox(HWND hwnd, QWidget* frame, QRect& rect)
{
    auto* list = new ListBox(frame);
    list->setEditable(false);
    QObject::connect(list, &QComboBox::currentIndexChanged, list,
                     [hwnd](int index) { SelectItem(*Find(hwnd), index); });
    // The rectangle includes the part that drops down; the closed list sits at its top.
    rect.setHeight(list->sizeHint().height());
    return list;
}

QWidget* CreateEntryField(HWND hwnd, QWidget* frame)
{
    QLineEdit* field = NewEntryLine(frame);
    QObject::connect(field, &QLineEdit::textChanged, field,
                     [hwnd](const QString& text) { EditText(*Find(hwnd), text.toStdString()); });
    return field;
}

}  // namespace

void CreateControlWidget(Window& control, QWidget* frame, QRect rect)
{
    InstallAccessibleFactory();
    const HWND hwnd = control.hwnd;
    QWidget* widget = nullptr;
    switch (control.kind) {
    case Kind::GroupBox: widget = new GroupFrame(frame); break;
    case Kind::Label: {
        auto* label = new QLabel(frame);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(LabelAlignment(control.style));
        widget = label;
        break;
    }
    case Kind::CheckBox: widget = CreateCheckBox(hwnd, frame); break;
    case Kind::PushButton: widget = CreatePushButton(hwnd, control.style, frame); break;
    case Kind::Slider: widget = CreateSlider(hwnd, control.style, control.increments, frame); break;
    case Kind::ComboBox: widget = CreateComboBox(hwnd, frame, rect); break;
    case Kind::EntryField: widget = CreateEntryField(hwnd, frame); break;
    case Kind::Frame: break;
    }
    control.widget = widget;
    if (control.kind == Kind::GroupBox || control.kind == Kind::Label) {
        widget->setFocusPolicy(Qt::NoFocus);
    } else {
        widget->setFocusPolicy(control.style & WS_TABSTOP ? Qt::StrongFocus : Qt::ClickFocus);
    }
    // A group box is a sibling of the controls on it, kept beneath them.
    if (control.kind == Kind::GroupBox) widget->lower();
    ShowText(control);
    widget->setGeometry(FitContent(control.kind, control.style, ContentSize(control), rect));
    widget->setEnabled(control.enabled);
    widget->setVisible(control.visible);
}

void ShowText(WindowRecord& record)
{
    Window& window = static_cast<Window&>(record);
    const QString text = QString::fromStdString(window.text);
    switch (window.kind) {
    case Kind::Frame: window.widget->setWindowTitle(text); break;
    case Kind::GroupBox: As<GroupFrame>(window)->setTitle(text); break;
    case Kind::Label: As<QLabel>(window)->setText(text); break;
    case Kind::CheckBox:
    case Kind::PushButton: As<QAbstractButton>(window)->setText(Shown(text)); break;
    case Kind::EntryField: {
        const QSignalBlocker quiet(window.widget);
        As<QLineEdit>(window)->setText(text);
        break;
    }
    case Kind::Slider:
    case Kind::ComboBox: break;
    }
}

void ShowCheckState(WindowRecord& box)
{
    const QSignalBlocker quiet(static_cast<Window&>(box).widget);
    As<QCheckBox>(static_cast<Window&>(box))->setChecked(box.checkState != 0);
}

void ShowSliderPosition(WindowRecord& slider)
{
    const QSignalBlocker quiet(static_cast<Window&>(slider).widget);
    As<QSlider>(static_cast<Window&>(slider))->setValue(slider.position);
}

void ShowListItems(WindowRecord& list)
{
    auto* box = As<ListBox>(static_cast<Window&>(list));
    const QSignalBlocker quiet(box);
    box->clear();
    for (const std::string& item : list.items) box->addItem(QString::fromStdString(item));
    box->setCurrentIndex(list.selection);
    box->UpdateTips();
}

void ShowSelection(WindowRecord& list)
{
    auto* box = As<ListBox>(static_cast<Window&>(list));
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(list.selection);
    box->UpdateTips();
}

// Qt's AT-SPI bridge carries no value text, so the value also becomes the
// accessible description, which screen readers read after the name.
void ShowAnnotation(WindowRecord& record, ULONG msg)
{
    Window& control = static_cast<Window&>(record);
    QWidget* widget = control.widget;
    switch (msg) {
    case WM_SETTOOLTIP: {
        const QString text = QString::fromStdString(control.tooltip);
        if (control.kind == Kind::GroupBox)
            As<GroupFrame>(control)->setOwnTip(text);
        else if (control.kind == Kind::ComboBox)
            As<ListBox>(control)->setOwnTip(text);
        else
            widget->setToolTip(text);
        // A tooltip on show follows the change, as a drag or a key moves the arm.
        if (QToolTip::isVisible() && widget->underMouse())
            QToolTip::showText(QCursor::pos(), widget->toolTip(), widget);
        break;
    }
    case WM_SETACCESSIBLENAME: widget->setAccessibleName(QString::fromStdString(control.accessibleName)); break;
    case WM_SETACCESSIBLEVALUE: {
        const QString text = QString::fromStdString(control.accessibleValue);
        if (control.kind == Kind::Slider) static_cast<ArmSlider*>(widget)->valueText = text;
        widget->setAccessibleDescription(text);
        break;
    }
    }
}

}  // namespace pm
