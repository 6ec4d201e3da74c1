#include "settings/settings_dialog.h"

#include <cstdint>
#include <cstring>

#include "codec/mixer_settings.h"
#include "handles/handles.h"
#include "lock/lock_thread.h"
#include "resources/dialogs.h"
#include "resources/ids.h"
#include "settings/profile_store.h"
#include "settings/text_conversions.h"

namespace {

using FieldText = char[TextBytes(kTextChars)];  // only the first 31 characters of a field count

// Each name field and the group box of the main window that holds the name.
struct NameField {
    ULONG field;
    ULONG groupBox;
};

constexpr NameField NameFields[] = {
    {ID_LINE_NAME, ID_LINE_LABEL},
    {ID_AUX1_NAME, ID_AUX1_LABEL},
    {ID_AUX2_NAME, ID_AUX2_LABEL},
    {ID_MONO_NAME, ID_MONO_LABEL},
};

// Returns the length of the text; 0 means empty, and then the text is "".
LONG QueryText(HWND window, ULONG id, FieldText& text)
{
    const LONG length = WinQueryWindowText(WinWindowFromID(window, id), kTextChars, text);
    if (length == 0) text[0] = '\0';
    return length;
}

void SetText(HWND window, ULONG id, const char* text) { WinSetWindowText(WinWindowFromID(window, id), text); }

std::uint16_t PortFromText(const char* text) { return static_cast<std::uint16_t>(ParseHex(text) & 0xFFFF); }

// Out of range, empty or not a number: locking off.
std::int32_t LockRateFromText(const char* text)
{
    const std::int32_t rate = ParseDecimal(text);
    return rate >= 1 && rate <= kMaxLockRate ? rate : 0;
}

// Each entry field follows its label in the template: the label "Base Port:"
// names the field after it "Base Port", as a screen reader should say it.
void NameFieldsByLabels(HWND dialog)
{
    for (ULONG i = 1; i < DlgSettings.itemCount; ++i) {
        const DLGITEM& item = DlgSettings.items[i];
        if (item.cls != WC_ENTRYFIELD || DlgSettings.items[i - 1].cls != WC_STATIC) continue;
        FieldText name;
        QueryText(dialog, DlgSettings.items[i - 1].id, name);
        std::size_t end = std::strlen(name);
        if (end > 0 && name[end - 1] == ':') --end;
        while (end > 0 && name[end - 1] == ' ') --end;  // French sets a space before the colon
        name[end] = '\0';
        WinSendDlgItemMsg(dialog, item.id, WM_SETACCESSIBLENAME, reinterpret_cast<MPARAM>(name), 0);
    }
}

void InitSettingsDialog(HWND dialog)
{
    NameFieldsByLabels(dialog);
    FieldText text;
    // The field notifies on this change, and the rule then enables OK.
    if (Settings.basePort != 0) {
        FormatHex(Settings.basePort, text);
        SetText(dialog, ID_BASE_PORT, text);
    }
    for (const NameField& name : NameFields) {
        QueryText(MainWindow, name.groupBox, text);
        SetText(dialog, name.field, text);
    }
    if (Settings.lockRate != 0) {
        FormatDecimal(Settings.lockRate, text);
        SetText(dialog, ID_LOCK_RATE, text);
    }
    WinSendDlgItemMsg(dialog, ID_RESTORE_STATE, BM_SETCHECK, MPFROMLONG(ULONG(Settings.restoreState)), 0);
}

// OK can be pressed exactly when the field gives a nonzero 16-bit port.
void EnableOkByBasePort(HWND dialog)
{
    FieldText text;
    QueryText(dialog, ID_BASE_PORT, text);
    WinEnableWindow(WinWindowFromID(dialog, ID_OK), PortFromText(text) != 0);
}

// Returns whether the base port changed.
bool ApplySettings(HWND dialog)
{
    const std::uint16_t previousPort = Settings.basePort;
    FieldText text;
    if (QueryText(dialog, ID_BASE_PORT, text) != 0) Settings.basePort = PortFromText(text);
    // A name can be changed but never made empty.
    for (const NameField& name : NameFields)
        if (QueryText(dialog, name.field, text) != 0) SetText(MainWindow, name.groupBox, text);
    QueryText(dialog, ID_LOCK_RATE, text);
    Settings.lockRate = LockRateFromText(text);
    Settings.restoreState = LONGFROMMR(WinSendDlgItemMsg(dialog, ID_RESTORE_STATE, BM_QUERYCHECK, 0, 0)) != 0;

    // The thread follows the new period before the profile records it.
    if (Settings.lockRate == 0)
        StopLockThread();
    else
        StartLockThread();
    SaveSettingsToProfile();
    return Settings.basePort != previousPort;
}

void HandleSettingsCommand(HWND dialog, USHORT command)
{
    switch (command) {
    case ID_OK: WinDismissDlg(dialog, ApplySettings(dialog) ? kSettingsNewPort : 0); break;
    case ID_CANCEL: WinDismissDlg(dialog, 0); break;
    default:  // Escape's cancel command included: the dialog stays open
        break;
    }
}

}  // namespace

MRESULT SettingsDialogProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG: InitSettingsDialog(dialog); return 0;
    case WM_CONTROL:
        // Every notification of the field, whatever its code.
        if (SHORT1FROMMP(mp1) == ID_BASE_PORT) EnableOkByBasePort(dialog);
        return 0;
    case WM_COMMAND: HandleSettingsCommand(dialog, SHORT1FROMMP(mp1)); return 0;
    case WM_CLOSE: WinDismissDlg(dialog, 0); return 0;
    default: return WinDefDlgProc(dialog, msg, mp1, mp2);
    }
}
