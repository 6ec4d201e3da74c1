// What assistive technology reads of an entry field. Qt 6.4's own interface
// for a line edit loops for ever on a word or sentence query at the end of
// the text (the boundary finder's -1 is taken for a position), so the panel's
// fields answer every text query here, from boundaries collected once per
// query.

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <vector>

#include "platform/window/qt/internal.h"

namespace pm {
namespace {

class EntryLine : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    QRect CaretRect() const { return cursorRect(); }
};

// Where the text's items of one kind begin, in order, with 0 and the text's
// length always among them: each item runs from one to the next. A single-
// line field has one line, paragraph and sentence-free text.
std::vector<int> ItemStarts(const QString& text, QAccessible::TextBoundaryType type)
{
    std::vector<int> starts{0};
    const int length = int(text.size());
    QTextBoundaryFinder::BoundaryType finderType = QTextBoundaryFinder::Grapheme;
    switch (type) {
    case QAccessible::CharBoundary: break;
    case QAccessible::WordBoundary: finderType = QTextBoundaryFinder::Word; break;
    case QAccessible::SentenceBoundary: finderType = QTextBoundaryFinder::Sentence; break;
    default:  // lines, paragraphs, no boundary: the whole text
        if (length > 0) starts.push_back(length);
        return starts;
    }
    QTextBoundaryFinder finder(finderType, text);
    // Words count from each start and each end, so the gaps between words are items too.
    const QTextBoundaryFinder::BoundaryReasons itemEdges =
        QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
    for (int at = int(finder.toNextBoundary()); at > 0 && at <= length; at = int(finder.toNextBoundary()))
        if (finderType != QTextBoundaryFinder::Word || (finder.boundaryReasons() & itemEdges) || at == length)
            starts.push_back(at);
    if (starts.back() != length) starts.push_back(length);
    return starts;
}

enum class Which { Before, At, After };

// The item before, at or after the character at 'offset'; the line at any
// offset is the whole text. At the end of the text there is no character:
// nothing is at it, the last item is before it. Where there is no such item
// the text is empty and starts and ends at the offset; out of range, at -1.
QString TextItem(const QString& text, int offset, QAccessible::TextBoundaryType type, Which which, int* start, int* end)
{
    const int length = int(text.size());
    *start = *end = -1;
    if (offset < 0 || offset > length) return {};
    const std::vector<int> starts = ItemStarts(text, type);
    const bool wholeLine =
        type != QAccessible::CharBoundary && type != QAccessible::WordBoundary && type != QAccessible::SentenceBoundary;
    // The index of the item that holds the offset; one past the last at the end.
    int item = int(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
    if (wholeLine) item = 0;
    const int items = int(starts.size()) - 1;
    const int wanted = which == Which::Before ? item - 1 : which == Which::After ? item + 1 : item;
    if (wanted < 0 || wanted >= items) {
        *start = *end = std::min(offset, length);
        return {};
    }
    *start = starts[std::size_t(wanted)];
    *end = starts[std::size_t(wanted) + 1];
    return text.mid(*start, *end - *start);
}

class EntryLineAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface {
public:
    explicit EntryLineAccessible(EntryLine* field) : QAccessibleWidget(field, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return field()->text();
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override
    {
        if (t == QAccessible::Value)
            field()->setText(text);
        else
            QAccessibleWidget::setText(t, text);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !field()->isReadOnly();
        state.selectableText = true;
        return state;
    }

    // ---- text ---------------------------------------------------------------------------
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index != 0 || !field()->hasSelectedText()) return;
        *start = field()->selectionStart();
        *end = *start + field()->selectionLength();
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0) field()->deselect();
    }
    void setSelection(int index, int start, int end) override
    {
        if (index != 0) return;
        start = Clamped(start);
        end = Clamped(end);
        field()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(Clamped(position)); }
    QString text(int start, int end) const override
    {
        start = Clamped(start);
        end = std::max(start, Clamped(end));
        return field()->text().mid(start, end - start);
    }
    int characterCount() const override { return int(field()->text().size()); }
    QRect characterRect(int offset) const override
    {
        const QString text = field()->text();
        if (offset < 0 || offset >= text.size()) return {};
        // Measured from the caret, whose place the field knows after its scrolling.
        const QFontMetrics metrics(field()->font());
        const QRect caret = field()->CaretRect();
        const int x = caret.center().x() + metrics.horizontalAdvance(text.left(offset)) -
                      metrics.horizontalAdvance(text.left(field()->cursorPosition()));
        const QRect rect(x, caret.top(), metrics.horizontalAdvance(text.mid(offset, 1)), caret.height());
        return rect.translated(field()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint local = field()->mapFromGlobal(point);
        if (!field()->rect().contains(local)) return -1;
        return field()->cursorPositionAt(local);
    }
    void scrollToSubstring(int start, int end) override
    {
        field()->setCursorPosition(Clamped(end));
        field()->setCursorPosition(Clamped(start));
    }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return TextItem(field()->text(), Resolved(offset), type, Which::Before, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return TextItem(field()->text(), Resolved(offset), type, Which::At, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return TextItem(field()->text(), Resolved(offset), type, Which::After, start, end);
    }

    // ---- editing, as if typed: the dialog hears of each change ----------------------------
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override
    {
        if (field()->isReadOnly()) return;
        start = Clamped(start);
        end = std::max(start, Clamped(end));
        field()->setSelection(start, end - start);
        field()->insert(text);
    }

private:
    EntryLine* field() const { return static_cast<EntryLine*>(widget()); }
    int Clamped(int offset) const { return std::clamp(offset, 0, characterCount()); }
    // Qt's own offsets: -1 the end of the text, -2 the caret.
    int Resolved(int offset) const
    {
        if (offset == -1) return characterCount();
        if (offset == -2) return cursorPosition();
        return offset;
    }
};

}  // namespace

QLineEdit* NewEntryLine(QWidget* frame) { return new EntryLine(frame); }

QAccessibleInterface* EntryLineInterface(QObject* object)
{
    auto* field = dynamic_cast<EntryLine*>(object);
    return field ? new EntryLineAccessible(field) : nullptr;
}

}  // namespace pm
