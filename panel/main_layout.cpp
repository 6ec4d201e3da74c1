/*
 * Sets which controls of the main window can be used, and what their tooltips say, from the
 * settings alone. UpdateEnabledControls walks two lists of control ids, one tied to the base port
 * and one to the lock rate, and gives a whole list one state and one tip. With a port set, the
 * strip code then takes back what the codec's pair does not reach, so it has to run after the
 * lists.
 */
#include "panel/main_layout.h"

#include "codec/mixer_settings.h"
#include "handles/handles.h"
#include "panel/channel_strips.h"
#include "resources/ids.h"

namespace {

// The controls that follow the settings, each list ended by 0.
// clang-format off
constexpr ULONG PortControlList[] = {
    ID_DAC_LEFT, ID_DAC_RIGHT, ID_DAC_LEFT_ON, ID_DAC_RIGHT_ON, ID_DAC_BOTH,
    ID_AUX1_LABEL, ID_AUX2_LABEL, ID_LINE_LABEL, ID_MONO_LABEL,
    ID_AUX1_LEFT, ID_AUX1_RIGHT, ID_AUX1_LEFT_ON, ID_AUX1_RIGHT_ON, ID_AUX1_BOTH,
    ID_AUX2_LEFT, ID_AUX2_RIGHT, ID_AUX2_LEFT_ON, ID_AUX2_RIGHT_ON, ID_AUX2_BOTH,
    ID_LINE_LEFT, ID_LINE_RIGHT, ID_LINE_LEFT_ON, ID_LINE_RIGHT_ON, ID_LINE_BOTH,
    ID_LOOP_ON, ID_LOOP, ID_MONO, ID_MONO_BYPASS, ID_MONO_ON, ID_MONO_OUT_MUTE,
    ID_DAC_LABEL, ID_LOOP_LABEL,
    ID_ADC_LEFT, ID_ADC_RIGHT, ID_ADC_LEFT_BOOST, ID_ADC_RIGHT_BOOST, ID_ADC_BOTH,
    ID_ADC_LEFT_SOURCE, ID_ADC_RIGHT_SOURCE, ID_ADC_LABEL, ID_ADC_SOURCE_LABEL, ID_ADC_BOOST_LABEL,
    0,
};
// clang-format on

// clang-format off
constexpr ULONG LockControlList[] = {
    ID_DAC_LOCK, ID_AUX1_LOCK, ID_AUX2_LOCK, ID_LINE_LOCK, ID_MONO_LOCK, ID_LOOP_LOCK, ID_ADC_LOCK,
    0,
};
// clang-format on

constexpr const char* kNoPortTip = N_("No codec port set: press Settings and enter the Base Port");

void EnableListed(const ULONG* ids, BOOL enable)
{
    for (; *ids != 0; ++ids) WinEnableWindow(WinWindowFromID(MainWindow, *ids), enable);
}

void TipListed(const ULONG* ids, const char* tip)
{
    for (; *ids != 0; ++ids) WinSendDlgItemMsg(MainWindow, *ids, WM_SETTOOLTIP, reinterpret_cast<MPARAM>(tip), 0);
}

}  // namespace

void UpdateEnabledControls()
{
    const bool hasPort = Settings.basePort != 0;
    EnableListed(PortControlList, hasPort);
    EnableListed(LockControlList, Settings.lockRate != 0);
    // Disabled strips say how to bring them to life; live ones show their levels.
    TipListed(PortControlList, hasPort ? "" : kNoPortTip);
    TipListed(LockControlList, "");
    if (!hasPort) return;
    // After EnableListed, which would enable the unreached strips again, and before ShowStripTips,
    // which leaves the reasons set here in place.
    DisableUnreachedStrips();
    ShowStripTips();
}
