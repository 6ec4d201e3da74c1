// The rules of every control: what its messages do to its state, when a
// change notifies its dialog, and its text. The toolkit only shows the state.

#include <algorithm>
#include <cmath>

#include "platform/window/core/core.h"
#include "platform/window/core/internal.h"
#include "platform/window/core/text.h"
#include "platform/window/translate.h"

namespace pm {
namespace {

// Reads the old state before SetCheckState overwrites it, because the reply to BM_SETCHECK is the
// state the box had before.
MRESULT CheckBoxMessage(WindowRecord& box, ULONG msg, MPARAM mp1)
{
    switch (msg) {
    case BM_SETCHECK: {
        const ULONG previous = box.checkState;
        SetCheckState(box, ULONG(mp1));
        return previous;
    }
    case BM_QUERYCHECK: return box.checkState;
    default: return 0;
    }
}

MRESULT SliderMessage(WindowRecord& slider, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Tested before the selector check below, since here mp1 packs two numbers and not a selector
    // pair. Both are read as signed 16-bit tenths, so 0xFFF1 means -15, or -1.5.
    if (msg == WM_SETACCESSIBLESCALE) {
        slider.valueAtZeroTenths = SHORT(SHORT1FROMMP(mp1));
        slider.valuePerStepTenths = SHORT(SHORT2FROMMP(mp1));
        slider.positionsPerStep = int(mp2);
        return TRUE;
    }
    if (SHORT1FROMMP(mp1) != SMA_SLIDERARMPOSITION || SHORT2FROMMP(mp1) != SMA_INCREMENTVALUE) return 0;
    switch (msg) {
    case SLM_SETSLIDERINFO: MoveSlider(slider, SHORT1FROMMP(mp2), SLN_CHANGE); return TRUE;
    case SLM_QUERYSLIDERINFO: return MRFROMLONG(slider.position);
    default: return 0;
    }
}

MRESULT ListMessage(WindowRecord& list, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Signed on purpose: 0xFFFF becomes -1, which the cases below treat as out of range.
    const int index = SHORT(SHORT1FROMMP(mp1));
    const int count = int(list.items.size());
    switch (msg) {
    case LM_DELETEALL:
        list.items.clear();
        // Set directly and not through SelectItem, so emptying the list sends the dialog no
        // notification.
        list.selection = -1;
        ShowListItems(list);
        return TRUE;
    case LM_INSERTITEM: {
        // An index outside 0 to count appends; count itself is a valid place to insert.
        const int at = index < 0 || index > count ? count : index;
        const char* text = reinterpret_cast<const char*>(mp2);
        list.items.insert(list.items.begin() + at, text ? text : "");
        // Keeps the same item selected: with item 1 selected, an insert at 0 moves the selection
        // to 2. With nothing selected, -1 is below every possible place and stays.
        if (list.selection >= at) ++list.selection;  // inserting selects nothing
        ShowListItems(list);
        return MRESULT(at);
    }
    case LM_SELECTITEM:
        if (index < 0 || index >= count) return FALSE;
        if (SHORT1FROMMP(mp2)) {
            // Deselecting counts only for the item that is selected now; for another valid index
            // nothing changes and the reply is still TRUE.
            SelectItem(list, index);
        } else if (list.selection == index) {
            SelectItem(list, -1);
        }
        return TRUE;
    case LM_QUERYSELECTION: return list.selection < 0 ? MRFROMLONG(LIT_NONE) : MRESULT(list.selection);
    case LM_QUERYITEMCOUNT: return MRESULT(count);
    case LM_QUERYITEMTEXT:
        return MRESULT(CopyText(index >= 0 && index < count ? list.items[std::size_t(index)].c_str() : "",
                                SHORT2FROMMP(mp1), reinterpret_cast<char*>(mp2)));
    default: return 0;
    }
}

// The texts of WM_SETTOOLTIP, WM_SETACCESSIBLENAME and WM_SETACCESSIBLEVALUE;
// an unchanged text costs the toolkit nothing.
MRESULT AnnotationMessage(WindowRecord& control, ULONG msg, MPARAM mp1)
{
    std::string& annotation = msg == WM_SETTOOLTIP          ? control.tooltip
                              : msg == WM_SETACCESSIBLENAME ? control.accessibleName
                                                            : control.accessibleValue;
    // Values are the panel's own composition (levels): names and tips come whole.
    const char* given = reinterpret_cast<const char*>(mp1);
    const char* text = msg == WM_SETACCESSIBLEVALUE ? given : Translate(given);
    // A null text counts as empty, so clearing an annotation that is already empty does not reach
    // the toolkit.
    if (annotation != (text ? text : "")) {
        annotation = text ? text : "";
        ShowAnnotation(control, msg);
    }
    return TRUE;
}

}  // namespace

// The division is between integers, so all positions within one step share a value. With -465
// tenths at zero, 15 per step and 2 positions per step, position 7 is step 3: -465 + 45 = -420, or
// -42.0.
double AccessibleValue(const WindowRecord& slider, int position)
{
    if (slider.positionsPerStep <= 0) return position;
    return (slider.valueAtZeroTenths + slider.valuePerStepTenths * (position / slider.positionsPerStep)) / 10.0;
}

int PositionNearest(const WindowRecord& slider, double value)
{
    const int last = slider.increments - 1;
    // Without a scale, or with one whose steps add nothing, the division below has no meaning, so
    // the value is taken as a position.
    if (slider.positionsPerStep <= 0 || slider.valuePerStepTenths == 0)
        return std::clamp(int(std::lround(value)), 0, last);
    // On the scale -465, 15, 2, the value -42.0 gives (-420 + 465) / 15 = step 3, and so position
    // 6, the first of that step.
    const long step = std::lround((value * 10 - slider.valueAtZeroTenths) / slider.valuePerStepTenths);
    return int(std::clamp<long>(step, 0, last / slider.positionsPerStep)) * slider.positionsPerStep;
}

MRESULT ControlMessage(WindowRecord& control, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_SETTOOLTIP || msg == WM_SETACCESSIBLENAME || msg == WM_SETACCESSIBLEVALUE)
        return AnnotationMessage(control, msg, mp1);
    switch (control.kind) {
    case Kind::CheckBox: return CheckBoxMessage(control, msg, mp1);
    case Kind::Slider: return SliderMessage(control, msg, mp1, mp2);
    case Kind::ComboBox: return ListMessage(control, msg, mp1, mp2);
    default: return 0;
    }
}

BOOL SetWindowText(WindowRecord& window, const char* text)
{
    // Copied before the record changes, so the caller's text may even point into window.text.
    const std::string value = text ? text : "";
    switch (window.kind) {
    case Kind::Slider:
    case Kind::ComboBox: return FALSE;
    case Kind::EntryField:
        // Setting the text a field already holds notifies nobody, so an EN_CHANGE handler that
        // sets the same text again does not recurse.
        if (value == window.text) return TRUE;
        window.text = value;
        ShowText(window);
        Notify(window.hwnd, EN_CHANGE);
        return TRUE;
    default:
        window.text = value;
        ShowText(window);
        return TRUE;
    }
}

void SetCheckState(WindowRecord& box, ULONG state)
{
    const ULONG previous = box.checkState;
    box.checkState = state;
    ShowCheckState(box);
    // Sent last, so a handler that queries the box already finds the new state.
    if (state != previous) Notify(box.hwnd, BN_CLICKED);
}

void MoveSlider(WindowRecord& slider, int position, USHORT code)
{
    // Held in range before the comparison, so a push past the end notifies nobody: with 64
    // increments and position 63, a request for 70 becomes 63 and returns.
    position = std::clamp(position, 0, slider.increments - 1);
    if (position == slider.position) return;
    slider.position = position;
    ShowSliderPosition(slider);
    Notify(slider.hwnd, code);
}

void SelectItem(WindowRecord& list, int index)
{
    // The size is cast to int so that -1 passes as "none"; compared unsigned, it would be a huge
    // index and be refused.
    if (index >= int(list.items.size()) || index == list.selection) return;
    list.selection = index;
    ShowSelection(list);
    Notify(list.hwnd, CBN_EFFECTCHANGE);
}

void EditText(WindowRecord& field, std::string text)
{
    // SetWindowText stores the text before showing it, so a toolkit that reports that change back
    // here stops at this test and the dialog is notified once.
    if (text == field.text) return;
    field.text = std::move(text);
    Notify(field.hwnd, EN_CHANGE);
}

void PressButton(const WindowRecord& button)
{
    // Checked when pressed, not when delivered: the command is posted, so the dialog handles it
    // after this call has returned.
    if (!button.enabled) return;
    WinPostMsg(button.parent, WM_COMMAND, MPFROMSHORT(USHORT(button.id)), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

void PressDefaultButton(const WindowRecord& frame)
{
    if (const WindowRecord* button = FindRecord(frame.defaultButton)) PressButton(*button);
}

void PostCancel(HWND frame)
{
    WinPostMsg(frame, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
}

std::string WindowText(const WindowRecord& window)
{
    switch (window.kind) {
    case Kind::ComboBox: return window.selection >= 0 ? window.items[std::size_t(window.selection)] : "";
    case Kind::Slider: return {};
    default: return window.text;
    }
}

}  // namespace pm
