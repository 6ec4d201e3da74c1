// Every kernel driver's map, through the virtual codec's ALSA plugin with
// that driver's description (each typed apart from the maps, from the same
// facts): the tool's named controls set exactly the field's bits through the
// driver's control, or exit 1 naming what the nearest control really sets;
// the port layer covers exactly the registers the driver's controls cover;
// and nothing reaches the chip but the driver's own sets.

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <fstream>

#include "codec/driver_maps.h"
#include "codec/port_access.h"
#include "platform/ports/backend.h"
#include "tests/support/virtual_alsa.h"
#include "tests/tools/tool_fixture.h"

namespace {

// What one command does on a driver: sets its field, or is refused with these words.
struct Outcome {
    const char* refusal;  // null: it sets the field
};
constexpr Outcome Sets{nullptr};
constexpr Outcome Refused(const char* words) { return {words}; }

struct DriverCase {
    const char* file;
    std::uint32_t covered;
    Outcome aux1Level, lineLevel, leftSource, dacMute;
};

const std::uint32_t kAll = AllManagedRegisters();
const std::uint32_t kAd1848Class = RegisterBits({0, 1, 2, 3, 4, 5, 6, 7, 13});
constexpr const char* kNoLine = "Line left level: I18 on the AD1848 class: the driver adds no control for it";

const DriverCase Cases[] = {
    {"snd-cs4231.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-cs4231-qemu.driver", kAd1848Class, Sets, Refused(kNoLine), Sets, Sets},
    {"snd-ad1848.driver", kAd1848Class, Sets, Refused(kNoLine), Sets, Sets},
    {"snd-ad1848-qemu.driver", kAd1848Class, Sets, Refused(kNoLine), Sets, Sets},
    {"snd-cs4236-qemu.driver", kAd1848Class, Sets, Refused(kNoLine), Sets, Sets},
    {"snd-cs4236-cs4232.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-cs4236-cs4236b.driver", kAll & ~RegisterBits({0, 1}), Sets, Sets,
     Refused("ADC left source: I0 on CS4236B: no control sets bits 6-7 (the source): bit 7 is `Analog Loopback "
             "Capture Switch`, bit 6 has none"),
     Sets},
    {"snd-cs4236-cs4235.driver", RegisterBits({2, 3, 4, 5, 6, 7, 18, 19}), Sets, Sets,
     Refused("ADC left level: I0 on CS4235: `Capture Volume` sets X4/X5 bits 5-6 on this chip, not bits 0-3"), Sets},
    {"snd-cmi8330.driver", RegisterBits({4, 5, 6, 7}),
     Refused("AUX1 left level: I2 on CMI8330: the CMI8330 keeps its own mixer on I16-I26"),
     Refused("Line left level: I18 on CMI8330: the CMI8330 keeps its own mixer"),
     Refused("ADC left source: I0 on CMI8330: the CMI8330 keeps its own mixer"), Sets},
    {"snd-azt1605.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-azt2316.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-azt2320.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-sscape.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-gusmax.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-interwave.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-interwave-stb.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-miro.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-opl3sa2.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-opti92x-cs4231.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-opti92x-ad1848.driver", kAd1848Class, Sets, Refused(kNoLine), Sets, Sets},
    {"snd-opti93x.driver", RegisterBits({0, 1}),
     Refused("AUX1 left level: I2 on OPTi 93x: `CD Playback Volume` sets bits 1-4 only"),
     Refused("Line left level: I18 on OPTi 93x: `Line Playback Volume` sets bits 0-3 only"), Sets,
     Refused("DAC left level: I6 on OPTi 93x: `PCM Playback Volume` sets bits 0-4 only")},
    {"snd-sc6000.driver", kAll, Sets, Sets, Sets, Sets},
    {"snd-wavefront.driver", kAll, Sets, Sets, Sets, Sets},
};

// A command and the bits it sets where the driver lets it: the register(s),
// the field's mask and the value the facts give the field.
struct Command {
    std::vector<std::string> args;
    Outcome DriverCase::*outcome;
    std::vector<std::uint8_t> regs;
    std::uint8_t mask;
    std::uint8_t value;
};
const Command Commands[] = {
    {{"level", "AUX1", "left", "-12dB"},
     &DriverCase::aux1Level,
     {kRegAux1Left},
     0x1f,
     0x10},  // 12 dB below +12: 16 steps
    {{"level", "Line", "left", "-12dB"}, &DriverCase::lineLevel, {kRegLineLeft}, 0x1f, 0x10},
    {{"source", "left", "mic"}, &DriverCase::leftSource, {kRegAdcLeft}, 0xc0, 0x80},
    {{"mute", "DAC"}, &DriverCase::dacMute, {kRegDacLeft, kRegDacRight}, 0x80, 0x80},
};

class DriverMapsTest : public ToolTest {
protected:
    void UseDriver(const char* file)
    {
        std::ofstream(configPath, std::ios::trunc)
            << "ctl.card { type tarvik_virtual driver \"" TARVIK_DRIVER_DESCRIPTIONS "/" << file << "\" }\n";
        snd_config_update_free_global();
        VirtualCodecReset();
        ASSERT_EQ(RunTool({"probe"}).exitCode, 0);  // the driver loads, as at boot
    }

    const std::string configPath = scratch / "asound.conf";
    ScopedEnv config{"ALSA_CONFIG_PATH", configPath};
    ScopedEnv pluginFolder{"ALSA_PLUGIN_DIR", TARVIK_ALSA_PLUGIN_DIR};
    ScopedEnv named{"TARVIK_ALSA_CONTROL", "card"};
};

std::array<std::uint8_t, kManagedRegisterCount> ManagedBytes()
{
    std::array<std::uint8_t, kManagedRegisterCount> bytes{};
    for (int i = 0; i < kManagedRegisterCount; ++i) bytes[i] = VirtualCodecPeek(ManagedRegisters[i].reg);
    return bytes;
}

TEST_F(DriverMapsTest, NamedControlsSetTheDriversBitsOrSayWhatItsControlsSet)
{
    for (const DriverCase& driver : Cases) {
        SCOPED_TRACE(driver.file);
        UseDriver(driver.file);
        for (const Command& command : Commands) {
            std::string shown;
            for (const std::string& arg : command.args) shown += " " + arg;
            SCOPED_TRACE(shown);
            const auto before = ManagedBytes();
            const std::uint64_t seq = VirtualTraceLastSeq();
            const Result result = RunTool(command.args, {{"TARVIK_PORTS", "alsa"}});
            const auto after = ManagedBytes();
            const Outcome& outcome = driver.*command.outcome;
            if (outcome.refusal) {
                EXPECT_EQ(result.exitCode, 1) << result.out;
                EXPECT_NE(result.err.find(outcome.refusal), std::string::npos) << result.err;
                EXPECT_EQ(after, before) << "a refused command changes nothing";
                EXPECT_EQ(TraceAfter(seq).size(), 0u) << "nor reaches the chip";
                continue;
            }
            EXPECT_EQ(result.exitCode, 0) << result.err;
            for (int i = 0; i < kManagedRegisterCount; ++i) {
                const std::uint8_t reg = ManagedRegisters[i].reg;
                const bool set = std::find(command.regs.begin(), command.regs.end(), reg) != command.regs.end();
                const std::uint8_t wanted = set ? std::uint8_t((before[i] & ~command.mask) | command.value) : before[i];
                EXPECT_EQ(after[i], wanted) << "I" << int(reg);
            }
        }
    }
}

// The port layer reaches exactly the registers every field of which has its
// control on the card: the strips the panel enables.
TEST_F(DriverMapsTest, TheRegistersCoveredAreThoseOfTheDriversControls)
{
    AlsaUseDrivers(KernelDrivers, kKernelDriverCount);
    for (const DriverCase& driver : Cases) {
        SCOPED_TRACE(driver.file);
        UseDriver(driver.file);
        ASSERT_TRUE(SelectPortBackend(&AlsaPorts));
        ResetCodecAccess(kBase);
        EXPECT_EQ(CodecCoveredRegisters(), driver.covered);
        AlsaClosePair();
    }
    SelectPortBackend(&VirtualPorts);
}

// A control across register kinds: Tarvik sets its I26 side and the X5 side
// keeps the value just read, as another program left it.
TEST_F(DriverMapsTest, AControlAcrossKindsKeepsItsOtherSide)
{
    UseDriver("snd-cs4236-cs4236b.driver");
    for (const long right : {0L, 1L}) {
        SCOPED_TRACE(right);
        ASSERT_EQ(SetControlElsewhere("card", "Mono Output Playback Switch", 0, {1, right}), 0);
        for (const std::uint8_t byte : {std::uint8_t{0x40}, std::uint8_t{0x00}}) {
            const Result result = RunTool({"set", "26", std::to_string(byte)}, {{"TARVIK_PORTS", "alsa"}});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(VirtualCodecPeek(kRegMono) & 0x40, byte);
            snd_ctl_t* ctl = nullptr;
            ASSERT_EQ(snd_ctl_open(&ctl, "card", 0), 0);
            snd_ctl_elem_value_t* value = nullptr;
            snd_ctl_elem_value_alloca(&value);
            snd_ctl_elem_value_set_interface(value, SND_CTL_ELEM_IFACE_MIXER);
            snd_ctl_elem_value_set_name(value, "Mono Output Playback Switch");
            ASSERT_EQ(snd_ctl_elem_read(ctl, value), 0);
            EXPECT_EQ(snd_ctl_elem_value_get_boolean(value, 0), byte ? 0 : 1) << "the left side: I26 bit 6, inverted";
            EXPECT_EQ(snd_ctl_elem_value_get_boolean(value, 1), right) << "the right side, on X5, as it was";
            snd_ctl_close(ctl);
        }
    }
}

// A card of a driver Tarvik has no map for, named: its controls are not
// used, and neither the service nor the ports are tried in their place.
TEST_F(DriverMapsTest, ACardOfAnUnknownDriverReachesNothing)
{
    const std::string description = scratch / "sb16.driver";
    std::ofstream(description) << "id SB16\nlongname Sound Blaster 16 at 0x534, irq 5, dma 1\n"
                                  "control \"PCM Playback Volume\" 0 I6 I7 0 0 63 inv\n";
    std::ofstream(configPath, std::ios::trunc) << "ctl.card { type tarvik_virtual driver \"" << description << "\" }\n";
    const Result probe = RunTool({"probe"});
    EXPECT_NE(probe.out.find("ALSA card at 0x534: Sound Blaster 16 at 0x534, irq 5, dma 1\n"
                             "  driver SB16 (a driver of no map), chip SB16, codec base from the long name\n"
                             "  its controls are not used: Tarvik has no map for its driver\n"),
              std::string::npos)
        << probe.out;
    const std::uint64_t seq = VirtualTraceLastSeq();
    const Result result = RunTool({"level", "DAC", "-12dB"}, {{"TARVIK_PORTS", "hardware"}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("tarvik-codec: DAC: the kernel's driver has no control for this register (SB16 - SB16)"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("no access to I/O ports"), std::string::npos) << result.err;
    EXPECT_EQ(TraceAfter(seq).size(), 0u);
}

}  // namespace
