#include "resources/dialogs.h"

#include "platform/window/translate.h"
#include "resources/ids.h"

// The About box: title and credit at the top, three lines on the licence, Ok
// centred at the bottom. The title line is replaced at run time.
namespace {

constexpr ULONG TextLine = WS_VISIBLE | WS_GROUP | SS_TEXT | DT_CENTER;

constexpr DLGITEM AboutItems[] = {
    // id, class, style, x, y, cx, cy, text, slider scale
    {ID_ABOUT_TITLE, WC_STATIC, TextLine, 4, 83, 193, 8, "Tarvik", 0},
    {103, WC_STATIC, TextLine, 3, 54, 194, 8, N_("Tarvik is free software (MIT licence)."), 0},
    {104, WC_STATIC, TextLine, 3, 43, 196, 8, N_("See the enclosed copyright file for the terms."), 0},
    {105, WC_STATIC, TextLine, 6, 33, 190, 8, N_("No warranty: it is used at your own risk."), 0},
    {ID_OK, WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 80, 6, 40, 14, N_("Ok"), 0},
    {ID_ABOUT_CREDIT, WC_STATIC, TextLine, 7, 74, 188, 8, N_("Copyright (c) 2026 The Tarvik developers"), 0},
};

}  // namespace

// clang-format off
const DLGTEMPLATE DlgAbout = {
    DLG_ABOUT,
    WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
    FCF_TITLEBAR | FCF_SYSMENU,
    42, 31, 202, 101,
    N_("About"),
    AboutItems,
    sizeof AboutItems / sizeof AboutItems[0],
};
// clang-format on
