// Controls: the Qt widget behind each template class, its messages and its
// notifications.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCursor>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStaticText>
#include <QSlider>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolTip>
#include <qdrawutil.h>
#include <algorithm>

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
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        const QFontMetrics metrics = fontMetrics();
        // An etched line, as every style draws a plain frame; a style's own
        // group box frame would keep its room for a title above the line.
        qDrawShadeRect(&painter, rect().adjusted(0, metrics.height() / 2, 0, 0), palette(), true, 1, 0);
        if (title_.isEmpty()) return;
        // Shaping the title is most of a repaint's cost; the frames are repainted
        // on every slider step beside them, so the shaped title is kept.
        if (!laidOut_) Layout(metrics);
        painter.fillRect(band_, palette().window());
        painter.setPen(palette().color(QPalette::WindowText));  // the current group: greyed while disabled
        painter.drawStaticText(band_.topLeft() + QPoint(gap_, 0), shown_);
    }

    void resizeEvent(QResizeEvent*) override { laidOut_ = false; }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) laidOut_ = false;
        QWidget::changeEvent(event);
    }

private:
    void Layout(const QFontMetrics& metrics)
    {
        const int indent = metrics.averageCharWidth();
        gap_ = std::max(1, indent / 2);
        const QString shown = metrics.elidedText(title_, Qt::ElideRight, width() - 2 * (indent + gap_));
        band_ = QRect(indent, 0, metrics.horizontalAdvance(shown) + 2 * gap_, metrics.height());
        shown_.setText(shown);
        shown_.setTextFormat(Qt::PlainText);
        shown_.prepare(QTransform(), font());
        laidOut_ = true;
    }

    QString title_;
    bool laidOut_ = false;
    QStaticText shown_;  // the title as it fits, shaped once
    QRect band_;         // where it goes, over the frame's top line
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
    const int width = control.text.isEmpty()
        ? style->subElementRect(QStyle::SE_CheckBoxIndicator, &option, widget).right() + 1
        : style->subElementRect(QStyle::SE_CheckBoxContents, &option, widget).left() +
              widget->fontMetrics().horizontalAdvance(control.text);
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
    case Kind::EntryField:
        grow(y, height, needed.height(), 1);
        break;
    default:
        break;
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
    using QSlider::QSlider;
    QString valueText;
};

// What assistive technology sees of a slider: its value as the program
// words it ("-12.0 dB") beside the arm's position.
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
    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    ArmSlider* slider() const { return static_cast<ArmSlider*>(widget()); }
};

QWidget* CreateSlider(HWND hwnd, const DLGITEM& item, QWidget* frame)
{
    const bool vertical = item.style & SLS_VERTICAL;
    auto* slider = new ArmSlider(vertical ? Qt::Vertical : Qt::Horizontal, frame);
    const int increments = std::max<int>(1, item.scale);
    slider->setRange(0, increments - 1);
    slider->setSingleStep(1);
    slider->setPageStep(std::max(1, increments / 8));
    slider->setTracking(true);
    // Home at the top: 0 is drawn at the top and the arrow keys move the arm the way it looks.
    const bool homeTop = vertical && (item.style & SLS_HOMETOP);
    slider->setInvertedAppearance(homeTop);
    slider->setInvertedControls(homeTop);
    QObject::connect(slider, &QSlider::valueChanged, slider, [hwnd, slider] {
        Notify(hwnd, slider->isSliderDown() ? SLN_SLIDERTRACK : SLN_CHANGE);
    });
    return slider;
}

QWidget* CreateCheckBox(HWND hwnd, QWidget* frame)
{
    auto* box = new QCheckBox(frame);
    // Toggled, not clicked: assistive technology's Toggle action changes the
    // state without a click. BM_SETCHECK sets it with this signal blocked.
    QObject::connect(box, &QCheckBox::toggled, box, [hwnd](bool checked) {
        Find(hwnd)->checkState = checked ? 1 : 0;
        Notify(hwnd, BN_CLICKED);
    });
    return box;
}

QWidget* CreatePushButton(Window& control, const DLGITEM& item, QWidget* frame)
{
    auto* button = new QPushButton(frame);
    // Enter presses the focused button, else the dialog's default one.
    button->setAutoDefault(true);
    if (item.style & BS_DEFAULT) {
        button->setDefault(true);
        Find(control.parent)->defaultButton = button;
    }
    QObject::connect(button, &QPushButton::clicked, button, [hwnd = control.hwnd] {
        const Window* window = Find(hwnd);
        WinPostMsg(window->parent, WM_COMMAND, MPFROMSHORT(USHORT(window->id)), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    });
    return button;
}

// A drop-down list whose accessible name is the one it was given. Qt on Linux
// names a combo box after its current item and leaves the name to a label
// relation; these lists have no label.
class ListBox : public QComboBox {
public:
    using QComboBox::QComboBox;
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
    return nullptr;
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
    QObject::connect(list, &QComboBox::currentIndexChanged, list, [hwnd] { Notify(hwnd, CBN_EFFECTCHANGE); });
    // The rectangle includes the part that drops down; the closed list sits at its top.
    rect.setHeight(list->sizeHint().height());
    return list;
}

QWidget* CreateEntryField(HWND hwnd, QWidget* frame)
{
    auto* field = new QLineEdit(frame);
    QObject::connect(field, &QLineEdit::textChanged, field, [hwnd] { Notify(hwnd, EN_CHANGE); });
    return field;
}

MRESULT CheckBoxMessage(Window& control, ULONG msg, MPARAM mp1)
{
    switch (msg) {
    case BM_SETCHECK: {
        const ULONG previous = control.checkState;
        control.checkState = ULONG(mp1);
        {
            const QSignalBlocker quiet(control.widget);
            As<QCheckBox>(control)->setChecked(control.checkState != 0);
        }
        if (control.checkState != previous) Notify(control.hwnd, BN_CLICKED);
        return previous;
    }
    case BM_QUERYCHECK:
        return control.checkState;
    default:
        return 0;
    }
}

MRESULT SliderMessage(const Window& control, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (SHORT1FROMMP(mp1) != SMA_SLIDERARMPOSITION || SHORT2FROMMP(mp1) != SMA_INCREMENTVALUE) return 0;
    auto* slider = As<QSlider>(control);
    switch (msg) {
    case SLM_SETSLIDERINFO:
        slider->setValue(SHORT1FROMMP(mp2));
        return TRUE;
    case SLM_QUERYSLIDERINFO:
        return MRFROMLONG(slider->value());
    default:
        return 0;
    }
}

MRESULT ListMessage(const Window& control, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto* list = As<QComboBox>(control);
    const int index = SHORT(SHORT1FROMMP(mp1));
    switch (msg) {
    case LM_DELETEALL: {
        const QSignalBlocker quiet(list);
        list->clear();
        return TRUE;
    }
    case LM_INSERTITEM: {
        const int at = index < 0 || index > list->count() ? list->count() : index;
        // Qt selects the first item put into an empty list; this list keeps no selection.
        const bool hadSelection = list->currentIndex() >= 0;
        const QSignalBlocker quiet(list);
        list->insertItem(at, QString::fromUtf8(reinterpret_cast<const char*>(mp2)));
        if (!hadSelection) list->setCurrentIndex(-1);
        return MRESULT(at);
    }
    case LM_SELECTITEM:
        if (index < 0 || index >= list->count()) return FALSE;
        if (SHORT1FROMMP(mp2)) {
            list->setCurrentIndex(index);
        } else if (list->currentIndex() == index) {
            list->setCurrentIndex(-1);
        }
        return TRUE;
    case LM_QUERYSELECTION:
        return list->currentIndex() < 0 ? MRFROMLONG(LIT_NONE) : MRESULT(list->currentIndex());
    case LM_QUERYITEMCOUNT:
        return MRESULT(list->count());
    case LM_QUERYITEMTEXT:
        return MRESULT(CopyText(list->itemText(index), SHORT2FROMMP(mp1), reinterpret_cast<char*>(mp2)));
    default:
        return 0;
    }
}

// The texts of WM_SETTOOLTIP, WM_SETACCESSIBLENAME and WM_SETACCESSIBLEVALUE;
// setting an unchanged text costs no event. Qt's AT-SPI bridge carries no
// value text, so the value also becomes the accessible description, which
// screen readers read after the name.
MRESULT DescriptionMessage(Window& control, ULONG msg, MPARAM mp1)
{
    QWidget* widget = control.widget;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(mp1));
    switch (msg) {
    case WM_SETTOOLTIP:
        if (widget->toolTip() == text) break;
        widget->setToolTip(text);
        // A tooltip on show follows the change, as a drag or a key moves the arm.
        if (QToolTip::isVisible() && widget->underMouse()) QToolTip::showText(QCursor::pos(), text, widget);
        break;
    case WM_SETACCESSIBLENAME:
        if (widget->accessibleName() != text) widget->setAccessibleName(text);
        break;
    case WM_SETACCESSIBLEVALUE:
        if (widget->accessibleDescription() == text) break;
        if (control.kind == Kind::Slider) static_cast<ArmSlider*>(widget)->valueText = text;
        widget->setAccessibleDescription(text);
        break;
    }
    return TRUE;
}

}  // namespace

QWidget* CreateControl(Window& control, const DLGITEM& item, QWidget* frame, QRect rect)
{
    control.kind = KindOf(item);
    InstallAccessibleFactory();
    const HWND hwnd = control.hwnd;
    QWidget* widget = nullptr;
    switch (control.kind) {
    case Kind::GroupBox:
        widget = new GroupFrame(frame);
        break;
    case Kind::Label: {
        auto* label = new QLabel(frame);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(LabelAlignment(item.style));
        widget = label;
        break;
    }
    case Kind::CheckBox:
        widget = CreateCheckBox(hwnd, frame);
        break;
    case Kind::PushButton:
        widget = CreatePushButton(control, item, frame);
        break;
    case Kind::Slider:
        widget = CreateSlider(hwnd, item, frame);
        break;
    case Kind::ComboBox:
        widget = CreateComboBox(hwnd, frame, rect);
        break;
    case Kind::EntryField:
        widget = CreateEntryField(hwnd, frame);
        break;
    case Kind::Frame:
        break;
    }
    control.widget = widget;
    if (control.kind == Kind::GroupBox || control.kind == Kind::Label) {
        widget->setFocusPolicy(Qt::NoFocus);
    } else {
        widget->setFocusPolicy(item.style & WS_TABSTOP ? Qt::StrongFocus : Qt::ClickFocus);
    }
    // A group box is a sibling of the controls on it, kept beneath them.
    if (control.kind == Kind::GroupBox) widget->lower();
    {
        const QSignalBlocker quiet(widget);  // the template's text is no change
        SetControlText(control, QString::fromUtf8(item.text ? item.text : ""));
    }
    widget->setGeometry(FitContent(control.kind, item.style, ContentSize(control), rect));
    return widget;
}

MRESULT ControlMessage(WindowRecord& record, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Window& control = static_cast<Window&>(record);
    if (msg == WM_SETTOOLTIP || msg == WM_SETACCESSIBLENAME || msg == WM_SETACCESSIBLEVALUE)
        return DescriptionMessage(control, msg, mp1);
    switch (control.kind) {
    case Kind::CheckBox:
        return CheckBoxMessage(control, msg, mp1);
    case Kind::Slider:
        return SliderMessage(control, msg, mp1, mp2);
    case Kind::ComboBox:
        return ListMessage(control, msg, mp1, mp2);
    default:
        return 0;
    }
}

QString ControlText(const Window& control)
{
    switch (control.kind) {
    case Kind::EntryField:
        return As<QLineEdit>(control)->text();
    case Kind::ComboBox:
        return As<QComboBox>(control)->currentText();
    case Kind::Slider:
    case Kind::Frame:
        return {};
    default:
        return control.text;
    }
}

bool SetControlText(Window& control, const QString& text)
{
    switch (control.kind) {
    case Kind::GroupBox:
        As<GroupFrame>(control)->setTitle(text);
        break;
    case Kind::Label:
        As<QLabel>(control)->setText(text);
        break;
    case Kind::CheckBox:
    case Kind::PushButton:
        As<QAbstractButton>(control)->setText(Shown(text));
        break;
    case Kind::EntryField:
        As<QLineEdit>(control)->setText(text);
        return true;
    case Kind::Slider:
    case Kind::ComboBox:
    case Kind::Frame:
        return false;
    }
    control.text = text;
    return true;
}

}  // namespace pm
