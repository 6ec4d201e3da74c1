// Controls: records behind each template class, their messages, their keys
// and their notifications.

#include <algorithm>

#include "platform/window/curses/internal.h"

// Last: it defines TRUE and FALSE as macros.
#include <curses.h>

namespace pm {
namespace {

int PageStep(const Window& slider) { return std::max(1, slider.increments / 8); }

// Up moves the arm up the way it looks: towards 0 with the home at the top.
int SliderDirection(const Window& slider) { return slider.style & SLS_HOMETOP ? -1 : 1; }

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

void ToggleCheckBox(Window& box)
{
    box.checkState = box.checkState ? 0 : 1;
    Notify(box.hwnd, BN_CLICKED);
}

bool ListKey(Window& list, int key)
{
    const int count = int(list.items.size());
    if (list.open) {
        switch (key) {
        case KEY_UP: list.highlighted = std::max(0, list.highlighted - 1); return true;
        case KEY_DOWN: list.highlighted = std::min(count - 1, list.highlighted + 1); return true;
        case '\n': case '\r': case KEY_ENTER: case ' ':
            list.open = false;
            SelectItem(list, list.highlighted);
            return true;
        case kEscape:
            list.open = false;
            return true;
        default:
            return true;  // an open list keeps the keys
        }
    }
    switch (key) {
    case ' ': case KEY_ENTER: case '\n': case '\r':
        if (count == 0) return true;
        list.open = true;
        list.highlighted = std::max(0, list.selection);
        return true;
    case KEY_UP:
        if (list.selection > 0) SelectItem(list, list.selection - 1);
        return true;
    case KEY_DOWN:
        if (list.selection + 1 < count) SelectItem(list, list.selection + 1);
        return true;
    default:
        return false;
    }
}

std::size_t PreviousCharacter(const std::string& text, std::size_t at)
{
    while (at > 0 && (static_cast<unsigned char>(text[--at]) & 0xC0) == 0x80) {
    }
    return at;
}

std::size_t NextCharacter(const std::string& text, std::size_t at)
{
    return std::min(text.size(), at + std::size_t(SequenceLength(static_cast<unsigned char>(text[at]))));
}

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

void EditField(Window& field, std::string text, std::size_t cursor)
{
    field.cursor = cursor;
    if (text == field.text) return;
    field.text = std::move(text);
    Notify(field.hwnd, EN_CHANGE);
}

bool EntryKey(Window& field, int key, bool isChar)
{
    std::string text = field.text;
    const std::size_t at = std::min(field.cursor, text.size());
    if (isChar && key >= 0x20 && key != 0x7F) {
        std::string typed;
        AppendUtf8(typed, unsigned(key));
        text.insert(at, typed);
        EditField(field, text, at + typed.size());
        return true;
    }
    switch (key) {
    case KEY_BACKSPACE: case 0x7F: case 8:
        if (at > 0) {
            const std::size_t from = PreviousCharacter(text, at);
            text.erase(from, at - from);
            EditField(field, text, from);
        }
        return true;
    case KEY_DC:
        if (at < text.size()) {
            text.erase(at, NextCharacter(text, at) - at);
            EditField(field, text, at);
        }
        return true;
    case 21:  // Ctrl+U clears the line
        EditField(field, "", 0);
        return true;
    case KEY_LEFT: field.cursor = PreviousCharacter(text, at); return true;
    case KEY_RIGHT: field.cursor = at < text.size() ? NextCharacter(text, at) : at; return true;
    case KEY_HOME: field.cursor = 0; return true;
    case KEY_END: field.cursor = text.size(); return true;
    default:
        return false;
    }
}

void SetAnnotation(std::string& annotation, MPARAM mp1)
{
    const char* text = reinterpret_cast<const char*>(mp1);
    annotation = text ? text : "";
}

MRESULT CheckBoxMessage(Window& control, ULONG msg, MPARAM mp1)
{
    switch (msg) {
    case BM_SETCHECK: {
        const ULONG previous = control.checkState;
        control.checkState = ULONG(mp1);
        if (control.checkState != previous) Notify(control.hwnd, BN_CLICKED);
        return previous;
    }
    case BM_QUERYCHECK:
        return control.checkState;
    default:
        return 0;
    }
}

MRESULT SliderMessage(Window& control, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (SHORT1FROMMP(mp1) != SMA_SLIDERARMPOSITION || SHORT2FROMMP(mp1) != SMA_INCREMENTVALUE) return 0;
    switch (msg) {
    case SLM_SETSLIDERINFO:
        MoveSlider(control, SHORT1FROMMP(mp2), SLN_CHANGE);
        return TRUE;
    case SLM_QUERYSLIDERINFO:
        return MRFROMLONG(control.position);
    default:
        return 0;
    }
}

MRESULT ListMessage(Window& list, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    const int index = SHORT(SHORT1FROMMP(mp1));
    const int count = int(list.items.size());
    switch (msg) {
    case LM_DELETEALL:
        list.items.clear();
        list.selection = -1;
        list.open = false;
        return TRUE;
    case LM_INSERTITEM: {
        const int at = index < 0 || index > count ? count : index;
        list.items.insert(list.items.begin() + at, reinterpret_cast<const char*>(mp2));
        if (list.selection >= at) ++list.selection;
        return MRESULT(at);
    }
    case LM_SELECTITEM:
        if (index < 0 || index >= count) return FALSE;
        if (SHORT1FROMMP(mp2)) {
            SelectItem(list, index);
        } else if (list.selection == index) {
            SelectItem(list, -1);
        }
        return TRUE;
    case LM_QUERYSELECTION:
        return list.selection < 0 ? MRFROMLONG(LIT_NONE) : MRESULT(list.selection);
    case LM_QUERYITEMCOUNT:
        return MRESULT(count);
    case LM_QUERYITEMTEXT:
        return MRESULT(CopyText(index >= 0 && index < count ? list.items[std::size_t(index)].c_str() : "",
                                SHORT2FROMMP(mp1), reinterpret_cast<char*>(mp2)));
    default:
        return 0;
    }
}

}  // namespace

void CreateControl(Window& control, const DLGITEM& item, const CellRect& cells, Window& frame)
{
    control.kind = KindOf(item);
    control.style = item.style;
    control.cells = cells;
    control.enabled = !(item.style & WS_DISABLED);
    control.visible = item.style & WS_VISIBLE;
    control.text = item.text ? item.text : "";
    control.increments = std::max<int>(1, item.scale);
    // A label's text may change: it is aligned anew in the line the template gives.
    const CellRect rect = UnitsToCells(item.x, item.y, item.cx, item.cy, frame.cells.height * 8);
    control.area = {rect.col, cells.row, rect.width, 1};
    if (control.kind == Kind::PushButton && (item.style & BS_DEFAULT)) frame.defaultButton = control.hwnd;
}

MRESULT ControlMessage(WindowRecord& record, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Window& control = static_cast<Window&>(record);
    switch (msg) {
    case WM_SETTOOLTIP:
        SetAnnotation(control.tooltip, mp1);
        return TRUE;
    case WM_SETACCESSIBLENAME:
        SetAnnotation(control.accessibleName, mp1);
        return TRUE;
    case WM_SETACCESSIBLEVALUE:
        SetAnnotation(control.accessibleValue, mp1);
        return TRUE;
    default:
        break;
    }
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

std::string ControlText(const Window& control)
{
    switch (control.kind) {
    case Kind::ComboBox:
        return control.selection >= 0 ? control.items[std::size_t(control.selection)] : "";
    case Kind::Slider:
    case Kind::Frame:
        return {};
    default:
        return control.text;
    }
}

bool SetControlText(Window& control, const std::string& text)
{
    switch (control.kind) {
    case Kind::Slider:
    case Kind::ComboBox:
    case Kind::Frame:
        return false;
    case Kind::EntryField: {
        const bool changed = text != control.text;
        control.text = text;
        control.cursor = text.size();
        if (changed) Notify(control.hwnd, EN_CHANGE);
        return true;
    }
    default:
        control.text = text;
        return true;
    }
}

bool CanFocus(const Window& control)
{
    return control.enabled && control.visible && (control.style & WS_TABSTOP) && control.kind != Kind::GroupBox &&
           control.kind != Kind::Label;
}

bool ControlKey(Window& control, int key, bool isChar)
{
    switch (control.kind) {
    case Kind::Slider:
        return !isChar && SliderKey(control, key);
    case Kind::CheckBox:
        if (key != ' ') return false;
        ToggleCheckBox(control);
        return true;
    case Kind::PushButton:
        if (key != ' ' && key != '\n' && key != '\r' && key != KEY_ENTER) return false;
        PressButton(control);
        return true;
    case Kind::ComboBox:
        return ListKey(control, key);
    case Kind::EntryField:
        return EntryKey(control, key, isChar);
    default:
        return false;
    }
}

void ControlClick(Window& control, int, int row)
{
    switch (control.kind) {
    case Kind::Slider:
        if (control.cells.height > 1) {
            // The clicked row's share of the scale; the top row is the home with SLS_HOMETOP.
            const int span = control.increments - 1;
            const int fromTop = (row * span + (control.cells.height - 1) / 2) / std::max(1, control.cells.height - 1);
            MoveSlider(control, control.style & SLS_HOMETOP ? fromTop : span - fromTop, SLN_CHANGE);
        }
        break;
    case Kind::CheckBox:
        ToggleCheckBox(control);
        break;
    case Kind::PushButton:
        PressButton(control);
        break;
    case Kind::ComboBox:
        if (control.open && row > 0) {
            control.open = false;
            SelectItem(control, row - 1);
        } else {
            ListKey(control, ' ');
        }
        break;
    default:
        break;
    }
}

void PressButton(const Window& button)
{
    if (!button.enabled) return;
    WinPostMsg(button.parent, WM_COMMAND, MPFROMSHORT(USHORT(button.id)), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

void MoveSlider(Window& slider, int position, USHORT code)
{
    position = std::clamp(position, 0, slider.increments - 1);
    if (position == slider.position) return;
    slider.position = position;
    Notify(slider.hwnd, code);
}

void SelectItem(Window& list, int index)
{
    if (index >= int(list.items.size())) return;
    if (index == list.selection) return;
    list.selection = index;
    Notify(list.hwnd, CBN_EFFECTCHANGE);
}

std::string StatusName(const Window& control)
{
    if (!control.accessibleName.empty()) return control.accessibleName;
    // Unnamed: the title of the group box the control lies in, else the
    // nearest text before it on its line ("Base Port:"), and its own text.
    std::string name;
    int labelCol = -1;
    if (const Window* frame = Find(control.parent))
        for (HWND child : frame->children) {
            const Window* other = Find(child);
            if (other->kind == Kind::GroupBox && other->cells.contains(control.cells.col, control.cells.row)) {
                name = other->text;
                break;
            }
            if (other->kind == Kind::Label && other->cells.row == control.cells.row &&
                other->cells.col < control.cells.col && other->cells.col > labelCol) {
                labelCol = other->cells.col;
                name = other->text.substr(0, other->text.find_last_not_of(':') + 1);
            }
        }
    const bool hasLabel = control.kind == Kind::CheckBox || control.kind == Kind::PushButton;
    if (hasLabel && !control.text.empty()) name += (name.empty() ? "" : " ") + control.text;
    return name.empty() ? control.tooltip : name;
}

std::string StatusValue(const Window& control)
{
    if (!control.accessibleValue.empty()) return control.accessibleValue;
    switch (control.kind) {
    case Kind::Slider:
        return std::to_string(control.position) + " of " + std::to_string(control.increments - 1);
    case Kind::CheckBox:
        return control.checkState ? "on" : "off";
    case Kind::ComboBox:
        return ControlText(control);
    default:
        return {};
    }
}

}  // namespace pm
