/*
 * Measures the Settings and About dialogs as laid out on real widgets: whether texts fit, labels
 * stand beside their fields, dialogs open in the right place and Tab keeps its order. Each test
 * does its checks inside a RunDialog step and closes the dialog at the end of that step, so that
 * the modal call returns. ExpectTidyLayout takes the control ids from the dialog template and
 * compares the widgets' geometry with the sizes that the helpers above it work out from font and
 * style metrics.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <string>
#include <vector>

#include "codec/mixer_settings.h"
#include "handles/handles.h"
#include "platform/window/qt/qt.h"
#include "platform/window/resources.h"
#include "resources/ids.h"
#include "settings/about_dialog.h"
#include "settings/settings_dialog.h"
#include "tests/settings/dialog_fixture.h"

namespace {

using DialogLayoutTest = DialogTest;

// The width the control's text needs beside what the control draws itself.
int NeededWidth(const QWidget* widget, const QString& text)
{
    const int textWidth = widget->fontMetrics().horizontalAdvance(text);
    // A check box shares its width with the indicator and the gap after it: a text 80 pixels wide
    // with a 16 pixel indicator and a 6 pixel gap needs 102.
    if (qobject_cast<const QCheckBox*>(widget)) {
        const QStyle* style = widget->style();
        return textWidth + style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget) +
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, widget);
    }
    return textWidth;
}

QString TextOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    // Covers check boxes as well as push buttons. Other widgets give an empty text, so the width
    // check asks no room for them.
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    return {};
}

// The height an entry field leaves for its line of text inside its frame.
int TextLineHeight(const QLineEdit* field)
{
    QStyleOptionFrame option;
    option.initFrom(field);
    option.rect = field->rect();
    // initFrom fills only the part common to all style options. With the line width left at 0, the
    // frame could be counted as room for the text.
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    return field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).height();
}

// Every control lies inside the dialog and clear of the others, and every text
// shows whole: as wide and as high as its control allows.
void ExpectTidyLayout(HWND dialog, ULONG templateId)
{
    const DLGTEMPLATE* dialogTemplate = FindDialogResource(templateId);
    // A failed ASSERT leaves only this function, so the calling step still goes on to close the
    // dialog.
    ASSERT_NE(dialogTemplate, nullptr);
    const QRect client = PmWidget(dialog)->rect();
    std::vector<QRect> placed;
    for (ULONG i = 0; i < dialogTemplate->itemCount; ++i) {
        const ULONG id = dialogTemplate->items[i].id;
        const QWidget* widget = PmWidget(WinWindowFromID(dialog, id));
        ASSERT_NE(widget, nullptr);
        SCOPED_TRACE(testing::Message() << "control " << id << " \"" << TextOf(widget).toStdString() << "\"");
        EXPECT_TRUE(client.contains(widget->geometry())) << "outside the dialog";
        // Control i is compared with those before it, so each pair is checked once and an overlap
        // is reported under the later control. A control that encloses another counts as
        // overlapping too.
        for (const QRect& other : placed) EXPECT_FALSE(other.intersects(widget->geometry())) << "overlaps";
        placed.push_back(widget->geometry());
        // Entry fields are held to the height of their text line only; their content may be wider
        // than the field, as it scrolls.
        if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
            EXPECT_LE(field->fontMetrics().height(), TextLineHeight(field));
            continue;
        }
        const QString text = TextOf(widget);
        EXPECT_LE(NeededWidth(widget, text), widget->contentsRect().width());
        EXPECT_LE(widget->fontMetrics().height(), widget->height());
    }
}

TEST_F(DialogLayoutTest, SettingsLabelsStandBesideTheirFieldsAndNothingIsClipped)
{
    struct Pair {
        ULONG label;
        ULONG field;
    };
    const Pair pairs[] = {{101, ID_BASE_PORT}, {103, ID_LINE_NAME}, {105, ID_AUX1_NAME},
                          {107, ID_AUX2_NAME}, {109, ID_MONO_NAME}, {111, ID_LOCK_RATE}};
    RunDialog(SettingsDialogProc, DLG_SETTINGS, {[&](HWND dialog) {
                  ExpectTidyLayout(dialog, DLG_SETTINGS);
                  for (const Pair& pair : pairs) {
                      SCOPED_TRACE(pair.field);
                      const QRect label = Control(dialog, pair.label)->geometry();
                      const QRect field = Control(dialog, pair.field)->geometry();
                      // QRect::right() is the last column inside: a label at 10 with width 50 ends
                      // at 59. A field starting at 59 would pass here, but ExpectTidyLayout has
                      // already ruled out the shared column.
                      EXPECT_LE(label.right(), field.left()) << "label left of its field";
                      EXPECT_GE(label.center().y(), field.top()) << "on the field's row";
                      EXPECT_LE(label.center().y(), field.bottom()) << "on the field's row";
                  }
                  Click(dialog, ID_CANCEL);
              }});
}

TEST_F(DialogLayoutTest, AboutLinesShowWhole)
{
    RunDialog(AboutDialogProc, DLG_ABOUT, {[](HWND dialog) {
                  ExpectTidyLayout(dialog, DLG_ABOUT);
                  Click(dialog, ID_OK);
              }});
}

// Over the main window wherever it lies on the screen; wholly on the screen
// where the main window is partly off it.
TEST_F(DialogLayoutTest, DialogsLieOverTheMainWindowAndOnTheScreen)
{
    QWidget* mainWindow = PmWidget(MainWindow);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The furthest the main window can move from the area's top left corner and still lie wholly
    // inside: an 800x600 area and a 500x400 frame leave 300x200.
    const QSize room = area.size() - mainWindow->frameGeometry().size();
    const struct {
        // In the last place only the leftmost 60 pixels of the main window are on the screen, so a
        // dialog wider than that cannot lie both over it and on the screen; there only the screen
        // counts.
        QPoint at;
        bool over;
    } places[] = {{area.topLeft(), true},
                  {area.topLeft() + QPoint(room.width(), room.height()), true},
                  {area.topLeft() + QPoint(area.width() - 60, room.height() / 2), false}};
    for (const auto& place : places) {
        mainWindow->move(place.at);
        for (const auto& [proc, id] :
             {std::pair<PFNWP, ULONG>{SettingsDialogProc, DLG_SETTINGS}, {AboutDialogProc, DLG_ABOUT}})
            RunDialog(proc, id, {[&](HWND dialog) {
                          // The screen check includes the title bar and border; the check against
                          // the main window compares the areas without frames.
                          const QRect shown = PmWidget(dialog)->frameGeometry();
                          EXPECT_TRUE(area.contains(shown))
                              << "at " << place.at.x() << "," << place.at.y() << ": " << shown.x() << "," << shown.y()
                              << " " << shown.width() << "x" << shown.height();
                          if (place.over) {
                              EXPECT_TRUE(mainWindow->geometry().contains(PmWidget(dialog)->geometry()));
                          }
                          RequestClose(dialog);
                      }});
    }
}

TEST_F(DialogLayoutTest, TabVisitsTheSettingsFieldsInTheirOrder)
{
    Settings.basePort = 0x534;  // OK is enabled and takes its turn
    // The first field stands again at the end, so the walk also proves that Tab wraps round from
    // the last control.
    const ULONG order[] = {ID_BASE_PORT, ID_LINE_NAME, ID_AUX1_NAME, ID_AUX2_NAME,     ID_MONO_NAME,
                           ID_LOCK_RATE, ID_OK,        ID_CANCEL,    ID_RESTORE_STATE, ID_BASE_PORT};
    RunDialog(SettingsDialogProc, DLG_SETTINGS, {[&](HWND dialog) {
                  // Without an active window setFocus would not take effect at once, and
                  // focusWidget() could not report the field.
                  QApplication::setActiveWindow(PmWidget(dialog));
                  Control(dialog, order[0])->setFocus();
                  for (ULONG id : order) {
                      EXPECT_EQ(QApplication::focusWidget(), Control(dialog, id)) << "expected control " << id;
                      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                  }
                  Click(dialog, ID_CANCEL);
              }});
}

}  // namespace
