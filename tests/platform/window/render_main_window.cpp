// Draws the main window as the panel shows it once a codec is configured
// and saves it as a PNG: render_main_window OUTPUT.PNG

#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <cstdio>

#include "platform/window/pm.h"
#include "platform/window/qt/qt.h"
#include "platform/window/resources.h"
#include "resources/ids.h"

namespace {

// Builds the dialog from its own template and feeds it fixed control messages, with a window
// procedure that leaves everything to the default one. The table's messages go out after the
// controls are enabled and the source lists filled; then pending Qt events are handled and the
// widget is grabbed into a pixmap. No message loop runs, so the order of calls in main is the
// whole life of the window.
MRESULT ShowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return WinDefDlgProc(hwnd, msg, mp1, mp2); }

// One message for one control; main sends the rows in table order with both parameters unchanged.
struct Setting {
    ULONG id;
    ULONG message;
    MPARAM mp1, mp2;
};

// Selects increments, not pixels, as the unit of the arm position, so the 40 in a row means the
// slider's increment 40.
constexpr MPARAM kArm = MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE);

// A plausible mixer state, so that every kind of control shows something.
// clang-format off
constexpr Setting Settings[] = {
    {ID_DAC_LEFT, SLM_SETSLIDERINFO, kArm, 40},       {ID_DAC_RIGHT, SLM_SETSLIDERINFO, kArm, 40},
    {ID_LINE_LEFT, SLM_SETSLIDERINFO, kArm, 8},       {ID_LINE_RIGHT, SLM_SETSLIDERINFO, kArm, 8},
    {ID_AUX1_LEFT, SLM_SETSLIDERINFO, kArm, 31},      {ID_AUX1_RIGHT, SLM_SETSLIDERINFO, kArm, 31},
    {ID_AUX2_LEFT, SLM_SETSLIDERINFO, kArm, 20},      {ID_AUX2_RIGHT, SLM_SETSLIDERINFO, kArm, 24},
    {ID_MONO, SLM_SETSLIDERINFO, kArm, 15},           {ID_LOOP, SLM_SETSLIDERINFO, kArm, 63},
    {ID_ADC_LEFT, SLM_SETSLIDERINFO, kArm, 4},        {ID_ADC_RIGHT, SLM_SETSLIDERINFO, kArm, 4},
    {ID_DAC_LEFT_ON, BM_SETCHECK, 1, 0},              {ID_DAC_RIGHT_ON, BM_SETCHECK, 1, 0},
    {ID_LINE_LEFT_ON, BM_SETCHECK, 1, 0},             {ID_LINE_RIGHT_ON, BM_SETCHECK, 1, 0},
    {ID_DAC_BOTH, BM_SETCHECK, 1, 0},                 {ID_LINE_BOTH, BM_SETCHECK, 1, 0},
    {ID_ADC_BOTH, BM_SETCHECK, 1, 0},                 {ID_DAC_LOCK, BM_SETCHECK, 1, 0},
    {ID_MONO_OUT_MUTE, BM_SETCHECK, 1, 0},
};
// clang-format on

void FillSourceList(HWND dialog, ULONG id, SHORT selected)
{
    for (const char* text : {"Line", "AUX1", "Mic", "Mix"})
        WinSendDlgItemMsg(dialog, id, LM_INSERTITEM, MPFROMSHORT(USHORT(LIT_END)), reinterpret_cast<MPARAM>(text));
    // Needs the items inserted above; main passes 2, which selects Mic.
    WinSendDlgItemMsg(dialog, id, LM_SELECTITEM, MPFROMSHORT(USHORT(selected)), TRUE);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_main_window OUTPUT.PNG\n");
        return 2;
    }
    const HAB hab = WinInitialize(0);
    // The message queue has to exist before the first window is created.
    if (!hab || !WinCreateMsgQueue(hab, 0)) return 1;
    const HWND main = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, ShowProc, NULLHANDLE, DLG_MAIN, nullptr);
    char title[TextBytes(80)];
    WinLoadString(hab, NULLHANDLE, IDS_TITLE, 80, title);
    WinSetWindowText(main, title);

    const DLGTEMPLATE* dialog = FindDialogResource(DLG_MAIN);
    for (ULONG i = 0; i < dialog->itemCount; ++i) WinEnableWindow(WinWindowFromID(main, dialog->items[i].id), TRUE);
    FillSourceList(main, ID_ADC_LEFT_SOURCE, 2);
    FillSourceList(main, ID_ADC_RIGHT_SOURCE, 2);
    for (const Setting& setting : Settings)
        WinSendDlgItemMsg(main, setting.id, setting.message, setting.mp1, setting.mp2);

    // Lets events queued by the messages above take effect before the picture is taken.
    QApplication::processEvents();
    // The suffix of the file name decides the image format. The result is kept, as the window goes
    // before it is reported.
    const bool saved = PmWidget(main)->grab().save(QString::fromLocal8Bit(argv[1]));
    WinDestroyWindow(main);
    WinTerminate(hab);
    if (!saved) std::fprintf(stderr, "render_main_window: cannot write %s\n", argv[1]);
    return saved ? 0 : 1;
}
