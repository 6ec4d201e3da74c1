// The strips through the kernel driver's controls (the virtual codec's ALSA
// plugin): where the driver has no control for a register, its strips are
// disabled and say why, once on stderr (the text panel's status line) and in
// their tooltips; no refresh, user change or rewrite of the lock reaches it.

#include <QtWidgets/QWidget>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <fstream>

#include "codec/driver_maps.h"
#include "handles/handles.h"
#include "lock/lock_thread.h"
#include "panel/channel_strips.h"
#include "panel/main_layout.h"
#include "panel/main_window.h"
#include "settings/settings_dialog.h"
#include "platform/ports/alsa.h"
#include "platform/ports/backend.h"
#include "resources/ids.h"
#include "tests/panel/panel_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/codec_support.h"

namespace {

constexpr const char* kNoControl =
    "the kernel's driver has no control for this register (CS4231 - CMI8330/C3D); while it is loaded only its "
    "controls reach the chip: unloading it gives the ports back, and stops its sound";

struct GroupControls {
    const char* group;
    std::vector<ULONG> strips;  // the strips' own controls
    std::vector<ULONG> boxes;   // group box, Lock and Both
};
const GroupControls Line = {"Line",
                            {ID_LINE_LEFT, ID_LINE_RIGHT, ID_LINE_LEFT_ON, ID_LINE_RIGHT_ON},
                            {ID_LINE_LABEL, ID_LINE_LOCK, ID_LINE_BOTH}};
const GroupControls Mono = {
    "Mono", {ID_MONO, ID_MONO_BYPASS, ID_MONO_OUT_MUTE, ID_MONO_ON}, {ID_MONO_LABEL, ID_MONO_LOCK}};
const GroupControls Dac = {
    "DAC", {ID_DAC_LEFT, ID_DAC_RIGHT, ID_DAC_LEFT_ON, ID_DAC_RIGHT_ON}, {ID_DAC_LABEL, ID_DAC_LOCK, ID_DAC_BOTH}};

class DriverStripsTest : public PanelTest {
protected:
    void SetUp() override
    {
        std::ofstream(configPath) << "ctl.tarvik { type tarvik_virtual }\n"
                                     "ctl.tarvik-cmi8330 { type tarvik_virtual model cmi8330 }\n"
                                     "ctl.tarvik-cs4236b { type tarvik_virtual driver \"" TARVIK_DRIVER_DESCRIPTIONS
                                     "/snd-cs4236-cs4236b.driver\" }\n";
        snd_config_update_free_global();
        std::string error;
        ASSERT_TRUE(OpenVirtualCodec(statePath, kBasePort, &error)) << error;
        AlsaUseDrivers(KernelDrivers, kKernelDriverCount);
        PanelTest::SetUp();
    }
    void TearDown() override
    {
        StopLockThread();
        AlsaPortsClosePair();
        SelectPortBackend(&RecordedPorts);
        PanelTest::TearDown();
    }

    // The panel on the driver's controls of `device`, as the start-up makes it.
    std::string ShowThrough(const char* device)
    {
        setenv("TARVIK_ALSA_CONTROL", device, 1);
        EXPECT_TRUE(SelectPortBackend(&AlsaPorts));
        PortAccessBase = 0;
        return CaptureStderr([] {
            UpdateEnabledControls();
            RefreshAllChannels();
        });
    }

    // The registers this process selected on the chip after `seq`.
    static std::vector<unsigned> Selected(std::uint64_t seq)
    {
        std::vector<unsigned> regs;
        for (const TraceEntry& entry : TraceAfter(seq))
            if (entry.isWrite && !(entry.port & 1) && entry.pid == getpid()) regs.push_back(entry.value & 0x1f);
        return regs;
    }

    ScratchFolder scratch;
    const std::string configPath = scratch / "asound.conf";
    const std::string statePath = scratch / "chip.state";
    ScopedEnv config{"ALSA_CONFIG_PATH", configPath};
    ScopedEnv pluginFolder{"ALSA_PLUGIN_DIR", TARVIK_ALSA_PLUGIN_DIR};
    ScopedEnv chipFile{"TARVIK_VIRTUAL_CODEC", statePath};
    ScopedEnv controlDevice{"TARVIK_ALSA_CONTROL", std::nullopt};
};

TEST_F(DriverStripsTest, StripsOfARegisterWithoutAControlAreDisabledAndSayWhy)
{
    const std::string said = ShowThrough("tarvik-cmi8330");
    EXPECT_EQ(said,
              "tarvik: the kernel's driver holds 0x534 (CS4231 - CMI8330/C3D at 0x534 (Tarvik's virtual codec)): "
              "through its mixer controls (ALSA tarvik-cmi8330)\n"
              "tarvik: Line: " +
                  std::string(kNoControl) + "\ntarvik: Mono: " + kNoControl + "\n");
    for (const GroupControls* group : {&Line, &Mono}) {
        const QString tip = QString::fromUtf8(std::string(group->group) + ": " + kNoControl);
        for (const auto* ids : {&group->strips, &group->boxes})
            for (const ULONG id : *ids) {
                EXPECT_FALSE(Widget(id)->isEnabled()) << group->group << " " << id;
                EXPECT_EQ(Widget(id)->toolTip(), tip) << group->group << " " << id;
            }
    }
    for (const auto* ids : {&Dac.strips, &Dac.boxes})
        for (const ULONG id : *ids) EXPECT_TRUE(Widget(id)->isEnabled()) << id;
    EXPECT_EQ(Widget(ID_DAC_LEFT)->toolTip().toStdString(), "0.0 dB") << "its level";
    EXPECT_FALSE(Widget(ID_LINE_LEFT)->toolTip().contains("dB")) << "a refresh keeps the reason";

    // Told once for the base port; the tooltips stay through another round.
    EXPECT_EQ(CaptureStderr([] { UpdateEnabledControls(); }), "");
    EXPECT_FALSE(Widget(ID_MONO_ON)->isEnabled());
    EXPECT_EQ(Widget(ID_MONO_ON)->toolTip().toStdString(), "Mono: " + std::string(kNoControl));
}

// A user change, a refresh and the lock's rewrite with every group locked:
// the driver's registers are reached, Line's and Mono's never.
TEST_F(DriverStripsTest, NothingReachesARegisterWithoutAControl)
{
    ShowThrough("tarvik-cmi8330");
    const std::uint64_t seq = VirtualTraceLastSeq();
    RegisterShadow[kRegLineLeft] = 0x11;
    RegisterShadow[kRegMono] = 0x03;
    RefreshAllChannels();
    ClickBox(ID_DAC_LEFT_ON);
    const MPARAM lineNotice = MPFROM2SHORT(ID_LINE_LEFT_ON, BN_CLICKED);
    HandleControlNotification(MainWindow, lineNotice);  // as a notification would, were the box enabled
    for (auto& flag : LockFlags) flag = 1;
    ReapplyLocks();
    const std::vector<unsigned> regs = Selected(seq);
    for (const unsigned reg : regs)
        EXPECT_TRUE(reg != kRegLineLeft && reg != kRegLineRight && reg != kRegMono) << "I" << reg << " was reached";
    EXPECT_NE(std::find(regs.begin(), regs.end(), kRegDacLeft), regs.end()) << "the DAC went through the driver";
    EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), 0x80) << "unticked: muted, through the driver";
}

// A driver with every control: every strip lives, and nothing is told.
// A new base port reached wholly, after one that was not: the strips come
// back with their levels, as the Settings dialog's OK leaves them.
TEST_F(DriverStripsTest, StripsReachedAgainShowTheirLevels)
{
    ShowThrough("tarvik-cmi8330");
    ASSERT_FALSE(Widget(ID_LINE_LEFT)->isEnabled());
    setenv("TARVIK_ALSA_CONTROL", "tarvik", 1);
    AlsaPortsClosePair();
    ASSERT_TRUE(SelectPortBackend(&AlsaPorts));
    PortAccessBase = 0;
    CaptureStderr([] { AfterSettingsDialog(kSettingsNewPort); });
    EXPECT_TRUE(Widget(ID_LINE_LEFT)->isEnabled());
    EXPECT_TRUE(Widget(ID_LINE_LEFT)->toolTip().endsWith("dB") || Widget(ID_LINE_LEFT)->toolTip().endsWith("muted"))
        << Widget(ID_LINE_LEFT)->toolTip().toStdString() << ": its level";
    EXPECT_EQ(Widget(ID_MONO_ON)->toolTip().toStdString(), Widget(ID_DAC_LEFT_ON)->toolTip().toStdString());
}

TEST_F(DriverStripsTest, ADriverWithEveryControlLeavesEveryStripEnabled)
{
    EXPECT_EQ(ShowThrough("tarvik"),
              "tarvik: the kernel's driver holds 0x534 (CS4231 - CS4231A at 0x534 (Tarvik's "
              "virtual codec)): through its mixer controls (ALSA tarvik)\n")
        << "the card named, and nothing else";
    for (const GroupControls* group : {&Line, &Mono, &Dac})
        for (const auto* ids : {&group->strips, &group->boxes})
            for (const ULONG id : *ids) EXPECT_TRUE(Widget(id)->isEnabled()) << group->group << " " << id;
    EXPECT_EQ(Widget(ID_LINE_LEFT)->toolTip().toStdString(), "+12.0 dB");
}

// A CS4236B: its own names serve every strip but the ADC's, which has no
// source control; only that group is disabled.
TEST_F(DriverStripsTest, TheStripsOfADriverWithOtherNamesFollowItsMap)
{
    ShowThrough("tarvik-cs4236b");
    const GroupControls Adc = {
        "ADC",
        {ID_ADC_LEFT, ID_ADC_RIGHT, ID_ADC_LEFT_BOOST, ID_ADC_RIGHT_BOOST, ID_ADC_LEFT_SOURCE, ID_ADC_RIGHT_SOURCE},
        {ID_ADC_LABEL, ID_ADC_LOCK, ID_ADC_BOTH}};
    const GroupControls Aux1 = {"AUX1",
                                {ID_AUX1_LEFT, ID_AUX1_RIGHT, ID_AUX1_LEFT_ON, ID_AUX1_RIGHT_ON},
                                {ID_AUX1_LABEL, ID_AUX1_LOCK, ID_AUX1_BOTH}};
    for (const auto* ids : {&Adc.strips, &Adc.boxes})
        for (const ULONG id : *ids) EXPECT_FALSE(Widget(id)->isEnabled()) << id;
    for (const GroupControls* group : {&Aux1, &Line, &Mono, &Dac})
        for (const auto* ids : {&group->strips, &group->boxes})
            for (const ULONG id : *ids) EXPECT_TRUE(Widget(id)->isEnabled()) << group->group << " " << id;
}

}  // namespace
