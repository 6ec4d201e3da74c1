#include "resources/dialogs.h"

#include "platform/window/translate.h"
#include "resources/ids.h"

// The Settings dialog: the four input names at the top, the restore box, then
// Base Port beside OK and Lock Rate beside Cancel.
namespace {

constexpr ULONG Label = WS_VISIBLE | WS_GROUP | SS_TEXT | DT_RIGHT;
constexpr ULONG Field = WS_VISIBLE | WS_TABSTOP | ES_MARGIN | ES_AUTOSCROLL;

// clang-format off
constexpr DLGITEM SettingsItems[] = {
    // id, class, style, x, y, cx, cy, text, slider scale
    {101, WC_STATIC, Label, 4, 24, 53, 8, N_("Base Port:"), 0},
    {ID_BASE_PORT, WC_ENTRYFIELD, Field, 61, 24, 32, 8, "", 0},
    {103, WC_STATIC, Label, 4, 96, 53, 8, N_("Line Name:"), 0},
    {ID_LINE_NAME, WC_ENTRYFIELD, Field, 61, 97, 95, 8, "", 0},
    {105, WC_STATIC, Label, 2, 82, 55, 8, N_("AUX1 Name:"), 0},
    {ID_AUX1_NAME, WC_ENTRYFIELD, Field, 61, 83, 95, 8, "", 0},
    {107, WC_STATIC, Label, 4, 68, 53, 8, N_("AUX2 Name:"), 0},
    {ID_AUX2_NAME, WC_ENTRYFIELD, Field, 61, 69, 96, 8, "", 0},
    {109, WC_STATIC, Label, 1, 54, 56, 8, N_("Mono Name:"), 0},
    {ID_MONO_NAME, WC_ENTRYFIELD, Field, 61, 55, 96, 8, "", 0},
    {111, WC_STATIC, Label, 3, 10, 54, 8, N_("Lock Rate:"), 0},
    {ID_LOCK_RATE, WC_ENTRYFIELD, Field, 61, 10, 32, 8, "", 0},
    {ID_OK, WC_BUTTON, WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 119, 22, 40, 14, N_("OK"), 0},
    {ID_CANCEL, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 119, 7, 40, 14, N_("Cancel"), 0},
    {ID_RESTORE_STATE, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 9, 39, 145, 10, N_("Restore mixer state on startup"), 0},
};
// clang-format on

}  // namespace

// clang-format off
const DLGTEMPLATE DlgSettings = {
    DLG_SETTINGS,
    WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
    FCF_TITLEBAR | FCF_SYSMENU,
    81, 19, 168, 114,
    N_("Settings"),
    SettingsItems,
    sizeof SettingsItems / sizeof SettingsItems[0],
};
// clang-format on
