// Lists every translated text of the dialog templates, and of the items the
// panel puts in their lists, that does not fit its control at the template's
// width: on Qt measured with the default font (offscreen), no wider than the
// control or the English text it replaces; on a terminal in cells by wcwidth
// (East Asian wide characters two).
// Exits 1 when one does not fit.
// usage: fit_check LANG...   (LANG a locale, de_DE.UTF-8)

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/window/curses/layout.h"
#include "platform/window/pm.h"
#include "platform/window/qt/internal.h"
#include "platform/window/qt/qt.h"
#include "platform/window/resources.h"
#include "platform/window/translate.h"
#include "resources/ids.h"

namespace {

constexpr ULONG kDialogs[] = {DLG_MAIN, DLG_SETTINGS, DLG_ABOUT};

int Cells(const std::string& text)
{
    std::vector<wchar_t> wide(text.size() + 1);
    const std::size_t count = std::mbstowcs(wide.data(), text.c_str(), wide.size());
    if (count == std::size_t(-1)) return int(text.size());
    const int cells = wcswidth(wide.data(), count);
    return cells < 0 ? int(count) : cells;
}

int Misfits = 0;

void Misfit(const char* lang, const char* toolkit, const DLGTEMPLATE& dialog, const char* text, int needs, int has,
            const char* unit)
{
    std::printf("%s: %s: dialog %lu: \"%s\" needs %d %s, has %d\n", lang, toolkit,
                static_cast<unsigned long>(dialog.id), text, needs, unit, has);
    ++Misfits;
}

bool IsGroupBox(const DLGITEM& item) { return item.cls == WC_STATIC && (item.style & SS_GROUPBOX) == SS_GROUPBOX; }

const DLGITEM* FindItem(const DLGTEMPLATE& dialog, ULONG id)
{
    const DLGITEM* end = dialog.items + dialog.itemCount;
    const DLGITEM* item = std::find_if(dialog.items, end, [id](const DLGITEM& i) { return i.id == id; });
    return item == end ? nullptr : item;
}

// The items of a dialog's lists, filled in at run time, in English: the ADC
// source lists of the main window hold the Line and AUX1 frames' names, then
// the strings Mic and Mix.
std::vector<const char*> ListItems(const DLGTEMPLATE& dialog)
{
    if (dialog.id != DLG_MAIN) return {};
    return {FindItem(dialog, ID_LINE_LABEL)->text, FindItem(dialog, ID_AUX1_LABEL)->text, FindStringResource(IDS_MIC),
            FindStringResource(IDS_MIX)};
}

// The width the widget needs for its text, as the toolkit draws it.
int QtNeeds(QWidget* widget, const DLGITEM& item, const QString& text)
{
    const QFontMetrics metrics(widget->font());
    const QStyle* style = widget->style();
    if (qobject_cast<QCheckBox*>(widget))
        return style->pixelMetric(QStyle::PM_IndicatorWidth) + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) +
               metrics.horizontalAdvance(text);
    if (qobject_cast<QPushButton*>(widget))
        return metrics.horizontalAdvance(text) + 2 * style->pixelMetric(QStyle::PM_ButtonMargin);
    // A frame's title sits an indent in (a letter wide, as the frame measures it), with a gap of
    // half an indent on each side.
    if (IsGroupBox(item)) {
        const int indent = int(std::lround(pm::LetterWidth(QFontMetricsF(widget->font()))));
        return metrics.horizontalAdvance(text) + 2 * (indent + std::max(1, indent / 2));
    }
    return metrics.horizontalAdvance(text);
}

// The width a closed list shows its current item in.
int QtListRoom(QComboBox* list)
{
    QStyleOptionComboBox option;
    option.initFrom(list);
    option.frame = list->hasFrame();
    option.subControls = QStyle::SC_All;
    return list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list).width();
}

void CheckQtList(const char* lang, const DLGTEMPLATE& dialog, QComboBox* list)
{
    const QFontMetrics metrics(list->font());
    for (const char* english : ListItems(dialog)) {
        const char* text = Translate(english);
        const int needs = metrics.horizontalAdvance(QString::fromUtf8(text));
        const int room = std::max(QtListRoom(list), metrics.horizontalAdvance(QString::fromUtf8(english)));
        if (needs > room) Misfit(lang, "Qt (list item)", dialog, text, needs, room, "pixels");
    }
}

void CheckQt(const char* lang, const DLGTEMPLATE& dialog)
{
    const HWND hwnd = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, NULLHANDLE, dialog.id, nullptr);
    for (ULONG i = 0; i < dialog.itemCount; ++i) {
        const DLGITEM& item = dialog.items[i];
        QWidget* widget = PmWidget(WinWindowFromID(hwnd, item.id));
        if (auto* list = qobject_cast<QComboBox*>(widget)) CheckQtList(lang, dialog, list);
        if (item.text == nullptr || *item.text == '\0') continue;
        const char* text = Translate(item.text);
        // The English texts are drawn as they are: what they need is room too.
        const int needs = QtNeeds(widget, item, QString::fromUtf8(text));
        // What lies outside the dialog is not seen: a widened label can reach past its edge.
        const int shown = widget->geometry().intersected(widget->parentWidget()->rect()).width();
        const int room = std::max(shown, QtNeeds(widget, item, QString::fromUtf8(item.text)));
        if (needs > room) Misfit(lang, "Qt", dialog, text, needs, room, "pixels");
    }
    WinDestroyWindow(hwnd);
}

// The cells a control's text takes as the text panel draws it.
int CellsNeeded(const DLGITEM& item, const std::string& text)
{
    if (IsGroupBox(item)) return Cells(text) + 3;                  // the frame's corners and a space before
    return item.cls == WC_BUTTON ? Cells(text) + 4 : Cells(text);  // "[ ] text", "[ text ]"
}

void CheckCells(const char* lang, const DLGTEMPLATE& dialog)
{
    std::vector<DLGITEM> items(dialog.items, dialog.items + dialog.itemCount);
    for (DLGITEM& item : items)
        if (item.text) item.text = Translate(item.text);
    DLGTEMPLATE translated = dialog;
    translated.items = items.data();
    const std::vector<CellRect> cells = LayOutItems(translated);
    const int frameWidth = UnitsToCells(0, 0, dialog.cx, dialog.cy, dialog.cy).width - 2;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const DLGITEM& item = items[i];
        if (item.cls == WC_COMBOBOX)
            for (const char* english : ListItems(dialog)) {
                const char* text = Translate(english);
                // The closed list's item, then a space and its arrow.
                if (Cells(text) + 2 > cells[i].width)
                    Misfit(lang, "text panel (list item)", dialog, text, Cells(text) + 2, cells[i].width, "cells");
            }
        if (item.text == nullptr || *item.text == '\0') continue;
        const int needs = CellsNeeded(item, item.text);
        // Inside the frame line (column 0): a right-aligned label grows to the left, over it.
        const int has =
            IsGroupBox(item) ? cells[i].width : std::min(cells[i].right(), frameWidth) - std::max(cells[i].col, 1);
        if (needs > has) Misfit(lang, "text panel", dialog, item.text, needs, has, "cells");
        // A text that grew over its neighbour on the same line.
        for (std::size_t j = 0; j < items.size(); ++j) {
            if (j == i || IsGroupBox(items[j]) || IsGroupBox(item) || cells[j].row != cells[i].row ||
                cells[j].height != 1 || cells[i].height != 1)
                continue;
            if (cells[i].col < cells[j].right() && cells[j].col < cells[i].right() && i < j)
                Misfit(lang, "text panel (overlap)", dialog, item.text, cells[i].right(), cells[j].col, "cells");
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (int a = 1; a < argc; ++a) {
        setenv("LANG", argv[a], 1);
        unsetenv("LANGUAGE");
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        if (WinInitialize(0) == NULLHANDLE) return 2;
        UseUserLocale();
        for (ULONG id : kDialogs) {
            const DLGTEMPLATE* dialog = FindDialogResource(id);
            CheckQt(argv[a], *dialog);
            CheckCells(argv[a], *dialog);
        }
    }
    if (Misfits == 0) std::printf("every text fits\n");
    return Misfits == 0 ? 0 : 1;
}
