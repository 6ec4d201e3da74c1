#pragma once

// The window services the panel is written against: dialogs built from
// templates, controls addressed by id, a message queue and dialog procedures.
// One set of rules (core/) over either toolkit: Qt 6 (qt/) for the graphical
// panel, a terminal with ncursesw (curses/) for the text panel. No toolkit
// type appears here.

#include "platform/types.h"

using PFNWP = MRESULT (*)(HWND, ULONG, MPARAM, MPARAM);

// Message parameters pack two 16-bit halves or one 32-bit value.
constexpr MPARAM MPFROMSHORT(USHORT s) { return s; }
constexpr MPARAM MPFROM2SHORT(USHORT low, USHORT high) { return ULONG(low) | (ULONG(high) << 16); }
constexpr MPARAM MPFROMLONG(ULONG l) { return l; }
constexpr USHORT SHORT1FROMMP(MPARAM mp) { return USHORT(mp & 0xFFFF); }
constexpr USHORT SHORT2FROMMP(MPARAM mp) { return USHORT((mp >> 16) & 0xFFFF); }
constexpr LONG LONGFROMMR(MRESULT mr) { return LONG(ULONG(mr)); }
constexpr SHORT SHORT1FROMMR(MRESULT mr) { return SHORT(mr & 0xFFFF); }
constexpr MRESULT MRFROMLONG(LONG l) { return MRESULT(ULONG(l)); }

// ---- Messages -------------------------------------------------------------
// A control sends its dialog WM_CONTROL at once, before the call that changed
// it returns, whether the user or the program made the change; only then: a
// focus move or a list being opened or closed changes no value and sends
// nothing, so a dialog that handles every code alike acts on values. Push buttons,
// Escape (DID_CANCEL), Enter (the default button) and the window manager's
// close request (WM_CLOSE) are posted to the dialog.
constexpr ULONG WM_NULL = 0x0000;
constexpr ULONG WM_COMMAND = 0x0020;  // mp1 low: command id; mp2 low: source
constexpr ULONG WM_CLOSE = 0x0021;
constexpr ULONG WM_QUIT = 0x0022;
constexpr ULONG WM_CONTROL = 0x0030;  // mp1: MPFROM2SHORT(id, notification code)
constexpr ULONG WM_INITDLG = 0x0031;  // mp2: creation parameters
constexpr ULONG WM_SETICON = 0x0032;  // mp1: HPOINTER
constexpr ULONG WM_USER = 0x1000;

// WM_COMMAND sources (mp2 low half).
constexpr USHORT CMDSRC_PUSHBUTTON = 1;
constexpr USHORT CMDSRC_OTHER = 0;

// Command ids the dialog manager itself issues.
constexpr USHORT DID_CANCEL = 2;     // Escape
constexpr ULONG DID_ERROR = 0xFFFF;  // a modal dialog that could not run, or was left by WM_QUIT

// Check boxes and push buttons.
constexpr ULONG BM_SETCHECK = 0x0120;    // mp1: check state, kept as given
constexpr ULONG BM_QUERYCHECK = 0x0121;  // result: check state
constexpr USHORT BN_CLICKED = 1;         // clicked by the user, or the state set by the program

// Sliders. Positions count increments; with SLS_HOMETOP 0 is at the top.
constexpr ULONG SLM_SETSLIDERINFO =
    0x0140;  // mp1: MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE); mp2: position
constexpr ULONG SLM_QUERYSLIDERINFO = 0x0141;  // mp1 as above; result: position
constexpr USHORT SMA_SLIDERARMPOSITION = 1;
constexpr USHORT SMA_INCREMENTVALUE = 1;
constexpr USHORT SLN_CHANGE = 1;       // arm moved by a key or a click, or set by the program
constexpr USHORT SLN_SLIDERTRACK = 2;  // arm dragged: one notification per increment

// Drop-down lists.
constexpr ULONG LM_DELETEALL = 0x0160;
constexpr ULONG LM_INSERTITEM = 0x0161;      // mp1: index or LIT_END; mp2: const char*
constexpr ULONG LM_SELECTITEM = 0x0162;      // mp1: index; mp2: TRUE to select
constexpr ULONG LM_QUERYSELECTION = 0x0163;  // mp1: LIT_FIRST; result: index or LIT_NONE
constexpr ULONG LM_QUERYITEMCOUNT = 0x0164;
constexpr ULONG LM_QUERYITEMTEXT = 0x0165;  // mp1: MPFROM2SHORT(index, cch); mp2: char* buffer of TextBytes(cch)
constexpr SHORT LIT_END = -1;
constexpr SHORT LIT_FIRST = -1;
constexpr SHORT LIT_NONE = -1;
constexpr USHORT CBN_EFFECTCHANGE = 1;  // the user picked an item, or the program selected one

// Entry fields.
constexpr USHORT EN_CHANGE = 1;  // the text changed, by the user or the program

// Any control: what it tells the user and assistive technology. mp1: a
// UTF-8 text (const char*), copied; nullptr or "" clears it. Result TRUE.
constexpr ULONG WM_SETTOOLTIP = 0x0040;          // shown on hovering the control
constexpr ULONG WM_SETACCESSIBLENAME = 0x0041;   // what the control is, e.g. "DAC left level"
constexpr ULONG WM_SETACCESSIBLEVALUE = 0x0042;  // what it is set to, e.g. "-12.0 dB"
// Sliders: the units assistive technology reads and sets the value in.
// mp1: MPFROM2SHORT(value at position 0, value per step), signed tenths;
// mp2: positions per step, so position p has the value of p / mp2 steps.
// Until it is given (or with mp2 0) the value is the position.
constexpr ULONG WM_SETACCESSIBLESCALE = 0x0043;

// ---- Templates ------------------------------------------------------------
enum WindowClass : std::uint8_t { WC_FRAME, WC_STATIC, WC_BUTTON, WC_SLIDER, WC_COMBOBOX, WC_ENTRYFIELD };

// Window styles (high half).
constexpr ULONG WS_VISIBLE = 0x80000000;
constexpr ULONG WS_DISABLED = 0x40000000;
constexpr ULONG WS_CLIPSIBLINGS = 0x10000000;
constexpr ULONG WS_SAVEBITS = 0x04000000;
constexpr ULONG WS_GROUP = 0x00020000;
constexpr ULONG WS_TABSTOP = 0x00010000;

// Class styles (low half; their meaning depends on the class).
constexpr ULONG FS_DLGBORDER = 0x0080;
constexpr ULONG SS_TEXT = 0x0001;
constexpr ULONG SS_GROUPBOX = 0x0002;
constexpr ULONG DT_LEFT = 0x0000;
constexpr ULONG DT_CENTER = 0x0100;
constexpr ULONG DT_RIGHT = 0x0200;
constexpr ULONG BS_PUSHBUTTON = 0x0000;
constexpr ULONG BS_AUTOCHECKBOX = 0x0004;
constexpr ULONG BS_DEFAULT = 0x0400;
constexpr ULONG SLS_VERTICAL = 0x0001;
constexpr ULONG SLS_SNAPTOINCREMENT = 0x0002;
constexpr ULONG SLS_HOMETOP = 0x0004;
constexpr ULONG CBS_DROPDOWNLIST = 0x0004;
constexpr ULONG ES_MARGIN = 0x0008;
constexpr ULONG ES_AUTOSCROLL = 0x0004;

// Frame creation flags (the frame's control data).
constexpr ULONG FCF_TITLEBAR = 0x0001;
constexpr ULONG FCF_SYSMENU = 0x0002;
constexpr ULONG FCF_MINBUTTON = 0x0010;

// One window of a dialog template. Positions and sizes are dialog units,
// x to the right, y upward from the lower-left corner of the parent.
struct DLGITEM {
    ULONG id;
    WindowClass cls;
    ULONG style;
    SHORT x, y, cx, cy;
    const char* text;
    USHORT scale;  // sliders: increments of the primary scale
};

struct DLGTEMPLATE {
    ULONG id;
    ULONG style;
    ULONG frameFlags;
    SHORT x, y, cx, cy;
    const char* title;
    const DLGITEM* items;  // children, in creation and tab order
    ULONG itemCount;
};

// ---- Anchor block, queue, messages -----------------------------------------
struct QMSG {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
};

// Returns NULLHANDLE, after one line on stderr, when no display is named.
// When a named display cannot be opened the process ends there with that
// line and exit code 1, never with a toolkit abort.
HAB WinInitialize(ULONG options);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG size);
BOOL WinDestroyMsgQueue(HMQ hmq);
// Waits for the next message, handling the toolkit's events meanwhile;
// returns FALSE when it takes WM_QUIT. Every message is taken in order: the
// filter and range are not supported.
BOOL WinGetMsg(HAB hab, QMSG* qmsg, HWND filter, ULONG first, ULONG last);
MRESULT WinDispatchMsg(HAB hab, const QMSG* qmsg);
// Safe from any thread; the message runs later on the window thread, in order.
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendDlgItemMsg(HWND dialog, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---- Windows ----------------------------------------------------------------
HWND WinWindowFromID(HWND parent, ULONG id);
HWND WinQueryWindow(HWND hwnd, LONG relation);  // QW_PARENT
constexpr LONG QW_PARENT = 1;
// Returns the length in characters, without the terminating zero.
LONG WinQueryWindowText(HWND hwnd, LONG cchMax, char* buffer);
BOOL WinSetWindowText(HWND hwnd, const char* text);
BOOL WinEnableWindow(HWND hwnd, BOOL enable);
BOOL WinIsWindowEnabled(HWND hwnd);
BOOL WinDestroyWindow(HWND hwnd);
BOOL WinQueryWindowProcess(HWND hwnd, PID* pid, TID* tid);

// ---- Dialogs ----------------------------------------------------------------
// Creates a modeless dialog; WM_INITDLG runs before the call returns.
HWND WinLoadDlg(HWND parent, HWND owner, PFNWP proc, HMODULE module, ULONG id, void* params);
HWND WinCreateDlg(HWND parent, HWND owner, PFNWP proc, const DLGTEMPLATE* dialog, void* params);
// Runs a modal dialog until WinDismissDlg, destroys it and returns the result.
// WinProcessDlg runs a dialog made by WinCreateDlg the same way, but leaves it.
// While one runs, the other windows take no input.
ULONG WinProcessDlg(HWND dialog);
ULONG WinDlgBox(HWND parent, HWND owner, PFNWP proc, HMODULE module, ULONG id, void* params);
BOOL WinDismissDlg(HWND dialog, ULONG result);
// WM_CLOSE dismisses a modal dialog with DID_CANCEL and leaves a modeless one;
// WM_SETICON sets the window's icon; everything else gives 0.
MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---- Resources and feedback -------------------------------------------------
// A missing text gives length 0 and an empty buffer.
LONG WinLoadString(HAB hab, HMODULE module, ULONG id, LONG cchMax, char* buffer);
LONG WinLoadMessage(HAB hab, HMODULE module, ULONG id, LONG cchMax, char* buffer);
HPOINTER WinLoadPointer(HWND desktop, HMODULE module, ULONG id);

constexpr ULONG MB_OK = 0x0000;
constexpr ULONG MB_ERROR = 0x0040;
constexpr ULONG MB_MOVEABLE = 0x4000;
constexpr ULONG MBID_OK = 1;
constexpr ULONG MBID_ERROR = 0xFFFF;
// One OK button, the error icon for MB_ERROR; returns MBID_OK once pressed.
ULONG WinMessageBox(HWND parent, HWND owner, const char* text, const char* caption, ULONG id, ULONG style);

constexpr ULONG WA_ERROR = 2;
BOOL WinAlarm(HWND desktop, ULONG type);

// ---- Window list and position -------------------------------------------------
constexpr std::uint8_t SWL_VISIBLE = 4;
constexpr std::uint8_t SWL_JUMPABLE = 2;
constexpr std::uint8_t PROG_PM = 3;
struct SWCNTRL {
    HWND hwnd;
    HWND hwndIcon;
    std::uintptr_t hprog;
    PID idProcess;
    ULONG idSession;
    std::uint8_t uchVisibility;
    std::uint8_t fbJump;
    char szSwtitle[TextBytes(64)];
    std::uint8_t bProgType;
};
HSWITCH WinCreateSwitchEntry(HAB hab, const SWCNTRL* entry);

// A frame's position and size under a profile key, as "x y width height"
// (logical pixels, the frame's top-left corner). Restoring moves the frame
// only; its size always follows its template. A text that does not parse, or
// a position where the window would lie on no screen now, leaves it alone.
BOOL WinStoreWindowPos(const char* app, const char* key, HWND hwnd);
BOOL WinRestoreWindowPos(const char* app, const char* key, HWND hwnd);
