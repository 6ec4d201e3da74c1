// Controls: the Qt widget behind each template class, its messages and its
// notifications.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionButton>
#include <QStylePainter>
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

        const int indent = metrics.averageCharWidth();
        const int gap = std::max(1, indent / 2);
        const QString shown = metrics.elidedText(title_, Qt::ElideRight, width() - 2 * (indent + gap));
        const QRect band(indent, 0, metrics.horizontalAdvance(shown) + 2 * gap, metrics.height());
        painter.fillRect(band, palette().window());
        painter.drawItemText(band, Qt::AlignCenter, palette(), isEnabled(), shown, QPalette::WindowText);
    }

private:
    QString title_;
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

QWidget* CreateSlider(HWND hwnd, const DLGITEM& item, QWidget* frame)
{
    const bool vertical = item.style & SLS_VERTICAL;
    auto* slider = new QSlider(vertical ? Qt::Vertical : Qt::Horizontal, frame);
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
    QObject::connect(box, &QCheckBox::clicked, box, [hwnd](bool checked) {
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

QWidget* CreateComboBox(HWND hwnd, QWidget* frame, QRect& rect)
{
    auto* list = new QComboBox(frame);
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
        As<QCheckBox>(control)->setChecked(control.checkState != 0);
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

}  // namespace

QWidget* CreateControl(Window& control, const DLGITEM& item, QWidget* frame, QRect rect)
{
    control.kind = KindOf(item);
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
