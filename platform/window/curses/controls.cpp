// Controls on a terminal: the keys and clicks each class takes, and what the
// status line says of it.

#include <algorithm>
#include <cstdio>

#include "platform/text/utf8.h"
#include "platform/window/curses/internal.h"
#include "platform/window/translate.h"

// Last: it defines TRUE and FALSE as macros.
#include <curses.h>

namespace pm {
namespace {

// An eighth of the scale: 31 increments give steps of 3, and fewer than 16 give single steps.
int PageStep(const Window& slider) { return std::max(1, slider.increments / 8); }

// Up moves the arm up the way it looks: towards 0 with the home at the top.
int SliderDirection(const Window& slider) { return slider.style & SLS_HOMETOP ? -1 : 1; }

// Arrows and page keys follow what the eye sees, Home and End follow the scale. At position 5 Up
// asks for 4 with SLS_HOMETOP and for 6 without, while Home asks for 0 either way. The target is
// not bounded here: Up at 0 with the home at the top passes -1 to MoveSlider.
bool SliderKey(Window& slider, int key)
{
    const int towardsTop = SliderDirection(slider);
    int target;
    switch (key) {
    case KEY_UP: target = slider.position + towardsTop; break;
    case KEY_DOWN: target = slider.position - towardsTop; break;
    case KEY_PPAGE: target = slider.position + towardsTop * PageStep(slider); break;
    case KEY_NPAGE: target = slider.position - towardsTop * PageStep(slider); break;
    case KEY_HOME: target = 0; break;
    case KEY_END: target = slider.increments - 1; break;
    default: return false;
    }
    MoveSlider(slider, target, SLN_CHANGE);
    return true;
}

void ToggleCheckBox(Window& box) { SetCheckState(box, box.checkState ? 0 : 1); }

// An open list moves just its highlight and selects on Enter or space, so Escape leaves the
// selection as it was. A closed list changes the selection with each arrow key.
bool ListKey(Window& list, int key)
{
    const int count = int(list.items.size());
    if (list.open) {
        switch (key) {
        case KEY_UP: list.highlighted = std::max(0, list.highlighted - 1); return true;
        // An empty list does not open, and ShowListItems closes one that is emptied, so count - 1
        // is not negative here.
        case KEY_DOWN: list.highlighted = std::min(count - 1, list.highlighted + 1); return true;
        case '\n':
        case '\r':
        case KEY_ENTER:
        case ' ':
            // Closed before selecting, so that code run by SelectItem already finds the list
            // closed.
            list.open = false;
            SelectItem(list, list.highlighted);
            return true;
        case kEscape: list.open = false; return true;
        default: return true;  // an open list keeps the keys
        }
    }
    switch (key) {
    case ' ':
    case KEY_ENTER:
    case '\n':
    case '\r':
        if (count == 0) return true;
        list.open = true;
        // With a negative selection the highlight starts on the first entry.
        list.highlighted = std::max(0, list.selection);
        return true;
    case KEY_UP:
        // At either end the key still counts as taken, although nothing changes.
        if (list.selection > 0) SelectItem(list, list.selection - 1);
        return true;
    case KEY_DOWN:
        if (list.selection + 1 < count) SelectItem(list, list.selection + 1);
        return true;
    default: return false;
    }
}

// Adds a code point as one to four bytes: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC. The
// code is not checked, so the caller must pass a valid one.
void AppendUtf8(std::string& out, unsigned code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The cursor, a byte offset into the new text, is stored first: what EditText sets off finds it in
// place, and a cursor that ShowText sets meanwhile is not overwritten.
void EditField(Window& field, std::string text, std::size_t cursor)
{
    field.cursor = cursor;
    EditText(field, std::move(text));
}

// Edits a copy of the text and hands the result to EditField; the movement keys change just the
// cursor. The cursor must stay on the start of a character, so steps are whole UTF-8 characters
// and not bytes.
bool EntryKey(Window& field, int key, bool isChar)
{
    std::string text = field.text;
    // Guards the insert and erase calls below against a cursor beyond the end of the text.
    const std::size_t at = std::min(field.cursor, text.size());
    // Curses key codes share numbers with characters above 0xFF, so isChar decides which is meant.
    // Control characters fall through to the switch, where backspace and Ctrl+U are handled.
    if (isChar && key >= 0x20 && key != 0x7F) {
        std::string typed;
        AppendUtf8(typed, unsigned(key));
        text.insert(at, typed);
        EditField(field, text, at + typed.size());
        return true;
    }
    switch (key) {
    case KEY_BACKSPACE:
    case 0x7F:
    case 8:
        if (at > 0) {
            // Removes the whole character before the cursor: after a two-byte one at the start, at
            // is 2, from is 0 and both bytes go.
            const std::size_t from = Utf8PreviousCharacter(text, at);
            text.erase(from, at - from);
            EditField(field, text, from);
        }
        return true;
    case KEY_DC:
        if (at < text.size()) {
            text.erase(at, Utf8CharacterBytes(text, at));
            EditField(field, text, at);
        }
        return true;
    case 21:  // Ctrl+U clears the line
        EditField(field, "", 0);
        return true;
    case KEY_LEFT: field.cursor = Utf8PreviousCharacter(text, at); return true;
    // At the end of the text the character length is 0, so the cursor stays.
    case KEY_RIGHT: field.cursor = at + Utf8CharacterBytes(text, at); return true;
    case KEY_HOME: field.cursor = 0; return true;
    case KEY_END: field.cursor = text.size(); return true;
    default: return false;
    }
}

}  // namespace

// Drawn from the record at the next redraw; only what the drawing keeps
// beside the record follows here.
void ShowText(WindowRecord& window)
{
    // The old offset could lie past the end of the new text or inside one of its characters.
    if (window.kind == Kind::EntryField) static_cast<Window&>(window).cursor = window.text.size();
}

void ShowListItems(WindowRecord& list)
{
    Window& shown = static_cast<Window&>(list);
    if (list.items.empty()) shown.open = false;
    // Keeps the highlight on an entry after the list shrinks: 5 becomes 1 when two entries are
    // left. The inner max stops an empty list from giving clamp an upper bound below its lower
    // one.
    shown.highlighted = std::clamp(shown.highlighted, 0, std::max(0, int(list.items.size()) - 1));
}

void ShowCheckState(WindowRecord&) {}
void ShowSliderPosition(WindowRecord&) {}
void ShowSelection(WindowRecord&) {}
void ShowAnnotation(WindowRecord&, ULONG) {}

// Labels and group boxes are refused even with WS_TABSTOP in their style.
bool CanFocus(const Window& control)
{
    return control.enabled && control.visible && (control.style & WS_TABSTOP) && control.kind != Kind::GroupBox &&
           control.kind != Kind::Label;
}

bool ControlKey(Window& control, int key, bool isChar)
{
    switch (control.kind) {
    // A typed character could have the same number as an arrow key's code, so characters are
    // refused before the slider sees them.
    case Kind::Slider: return !isChar && SliderKey(control, key);
    case Kind::CheckBox:
        if (key != ' ') return false;
        ToggleCheckBox(control);
        return true;
    case Kind::PushButton:
        // A button takes Enter as well as space; a check box takes space alone and leaves Enter to
        // the caller.
        if (key != ' ' && key != '\n' && key != '\r' && key != KEY_ENTER) return false;
        PressButton(control);
        return true;
    case Kind::ComboBox: return ListKey(control, key);
    case Kind::EntryField: return EntryKey(control, key, isChar);
    default: return false;
    }
}

void ControlClick(Window& control, int, int row)
{
    switch (control.kind) {
    case Kind::Slider:
        // A slider one row high has no rows to tell apart, so a click does not move it.
        if (control.cells.height > 1) {
            // The clicked row's share of the scale; the top row is the home with SLS_HOMETOP.
            const int span = control.increments - 1;
            // Half the divisor is added so that the division rounds to the nearest step. With 31
            // increments on 9 rows, row 2 gives (2 * 30 + 4) / 8 = 8 from the top: position 8 with
            // SLS_HOMETOP, 22 without.
            const int fromTop = (row * span + (control.cells.height - 1) / 2) / std::max(1, control.cells.height - 1);
            MoveSlider(control, control.style & SLS_HOMETOP ? fromTop : span - fromTop, SLN_CHANGE);
        }
        break;
    case Kind::CheckBox: ToggleCheckBox(control); break;
    case Kind::PushButton: PressButton(control); break;
    case Kind::ComboBox:
        // Row 0 is the closed line and the entries start at row 1, hence row - 1. A click on row 0
        // acts as the space key: it opens a closed list, or takes the highlighted entry of an open
        // one.
        if (control.open && row > 0) {
            control.open = false;
            SelectItem(control, row - 1);
        } else {
            ListKey(control, ' ');
        }
        break;
    default: break;
    }
}

std::string StatusName(const Window& control)
{
    if (!control.accessibleName.empty()) return control.accessibleName;
    // Unnamed: the title of the group box the control lies in, else the
    // nearest text before it on its line ("Base Port:"), and its own text.
    std::string name;
    // Below the first column, so that a label in column 0 still counts.
    int labelCol = -1;
    if (const Window* frame = Find(control.parent))
        for (HWND child : frame->children) {
            const Window* other = Find(child);
            if (other->kind == Kind::GroupBox && other->cells.contains(control.cells.col, control.cells.row)) {
                // A group box ends the search and replaces a label found earlier, so it wins
                // wherever it stands in the template.
                name = other->text;
                break;
            }
            if (other->kind == Kind::Label && other->cells.row == control.cells.row &&
                other->cells.col < control.cells.col && other->cells.col > labelCol) {
                labelCol = other->cells.col;
                // Keeps the label furthest right so far, which is the nearest one, without its
                // trailing colons: in "Base Port:" the last other character is at 8, so 9 are
                // kept. A label of nothing but colons gives an empty name.
                name = other->text.substr(0, other->text.find_last_not_of(':') + 1);
            }
        }
    const bool hasLabel = control.kind == Kind::CheckBox || control.kind == Kind::PushButton;
    // A check box "Mute" in a group box "Sound" is named "Sound Mute".
    if (hasLabel && !control.text.empty()) name += (name.empty() ? "" : " ") + control.text;
    return name.empty() ? control.tooltip : name;
}

namespace {

// "3 of 31": the slider's position among its steps, counted in the plural.
std::string FormatSteps(int position, int last)
{
    char text[64];
    std::snprintf(text, sizeof text, TranslatePlural("%d of %d", "%d of %d", static_cast<unsigned long>(last)),
                  position, last);
    return text;
}

}  // namespace

// A value set on the control itself comes first. Push buttons and entry fields have none of their
// own and give an empty string.
std::string StatusValue(const Window& control)
{
    if (!control.accessibleValue.empty()) return control.accessibleValue;
    switch (control.kind) {
    // Positions count from 0, so a slider with 32 increments runs from "0 of 31" to "31 of 31".
    case Kind::Slider: return FormatSteps(control.position, control.increments - 1);
    case Kind::CheckBox:
        return Translate(control.checkState ? NC_("check box state", "on") : NC_("check box state", "off"));
    case Kind::ComboBox: return WindowText(control);
    default: return {};
    }
}

}  // namespace pm
