// The ALSA access layer against the virtual codec's ALSA plugin: finding the
// card at a base, register writes and reads through the driver's controls,
// registers without controls, and change events.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/alsa_system.h"
#include "tests/support/virtual_alsa.h"

namespace {

// What a call of the ALSA layer came to, its reason kept in `reason`.
PortCode Said(const PortStatus& status, std::string& reason)
{
    reason = status.reason;
    return status.code;
}

TEST(AlsaLongName, GivesTheBasePort)
{
    // clang-format off
    const struct {
        const char* longName;
        AlsaBaseRule rule;
        std::uint16_t offset;
        std::uint32_t base;
    } cases[] = {
        {"CMI8330/C3D at 0x534, irq 7, dma 3", AlsaBaseRule::LastAt, 0, 0x534},     // snd-cs4231 on QEMU's chip
        {"CS4231A at 0x530, irq 5, dma 0&1", AlsaBaseRule::LastAt, 0, 0x530},       // two DMA channels
        {"CS4236B at 0xe80, irq 9, dma 1", AlsaBaseRule::LastAt, 0, 0xe80},
        {"CS4231A at 0xF40", AlsaBaseRule::LastAt, 0, 0xf40},                       // at the end, capital hex
        {"AD1848 at 0x604 (virtual)", AlsaBaseRule::LastAt, 0, 0x604},
        {"Sound at 0x220 at 0x534, irq 7", AlsaBaseRule::LastAt, 0, 0x534},         // the last one counts
        {"Intel PCH at 0xf7f10000 irq 32", AlsaBaseRule::LastAt, 0, 0},             // beyond the port space
        {"CS4231A at 0x534x, irq 7", AlsaBaseRule::LastAt, 0, 0},                   // no number
        {"CS4231A at 0x, irq 7", AlsaBaseRule::LastAt, 0, 0},
        {"CS4231A at 534, irq 7", AlsaBaseRule::LastAt, 0, 0},
        {"HDA Intel", AlsaBaseRule::LastAt, 0, 0},
        {"", AlsaBaseRule::LastAt, 0, 0},
        // The drivers' own rules, with the offsets of their codec.
        {"Gravis UltraSound MAX at 0x220, irq 11, dma 5&6", AlsaBaseRule::LastAt, 0x10C, 0x32c},  // GF1 port + 0x10C
        {"AZT2316 at 0x220/0x530, irq 7, dma 0/3", AlsaBaseRule::AfterSlash, 4, 0x534},          // WSS port + 4
        {"AZT2316 at 0x220, irq 7", AlsaBaseRule::AfterSlash, 4, 0},                             // no second port
        {"Aztech AZT2320, WSS at 0x534, irq 7, dma 1&3", AlsaBaseRule::LastAt, 0, 0x534},
        {"Gallant SC-6000 at 0x530, irq 7, dma 1", AlsaBaseRule::LastAt, 4, 0x534},              // MSS port + 4
        {"Tropez+ PCM 0x534 irq 9 dma 1&0", AlsaBaseRule::PcmAt, 0, 0x534},                      // no " at 0x"
        {"Tropez+ at 0x534 irq 9", AlsaBaseRule::PcmAt, 0, 0},
        {"SoundScape at 0x534, IRQ 7, DMA1 1, DMA2 0\n", AlsaBaseRule::LastAt, 0, 0x534},        // its newline
        {"Yamaha OPL3-SA2 at 0x370, irq 5, dma 0&1", AlsaBaseRule::None, 4, 0},                  // the control port
        {"Gravis UltraSound MAX at 0xfff0, irq 11", AlsaBaseRule::LastAt, 0x10C, 0},              // beyond, with the offset
    };
    for (const auto& c : cases) EXPECT_EQ(AlsaBaseOfLongName(c.longName, c.rule, c.offset), c.base) << c.longName;
}

// Cards as a user without privileges sees them: /proc/asound/cards and /sys,
// none of them openable here.
class AlsaCards : public VirtualAlsaTest {
protected:
    ScopedEnv everyCard{"TARVIK_ALSA_CONTROL", std::nullopt};
    SystemFixture system{scratch / "root"};
};

TEST_F(AlsaCards, TellsEachCardsDriverMapAndBaseFromWhatAUserMayRead)
{
    system.AddCard(0, "CS4231", "CMI8330/C3D", "CMI8330/C3D at 0x534, irq 7, dma 3", "snd_cs4231", "cs4231");
    system.AddCard(1, "GUSMax", "Gravis UltraSound MAX", "Gravis UltraSound MAX at 0x220, irq 11, dma 5&6", "snd_gusmax",
                   "gusmax");
    system.AddCard(2, "OPL3SA2", "Yamaha OPL3-SA2", "Yamaha OPL3-SA2 at 0x370, irq 5, dma 0&1", "snd_opl3sa2", "opl3sa2");
    system.SetParameter("snd_opl3sa2", "wss_port", "1328,1,1,1,1,1,1,1");
    system.AddCard(3, "OPL3SA2_1", "Yamaha OPL3-SA2", "Yamaha OPL3-SA2 at 0x100, irq 5, dma 0&1", "snd_opl3sa2",
                   "opl3sa2");
    system.SetResources(3, "state = active\nio 0x220-0x22f\nio 0xe80-0xe87\nio 0x388-0x38b\nirq 5\n");
    system.AddCard(4, "CMI8330/C3D", "CMI8330/C3D", "CMI8330/C3D at 0xf40, irq 7, dma 3", "snd_cs4236", "cs4232+");
    system.AddCard(5, "PCH", "HDA Intel PCH", "HDA Intel PCH at 0xf7f10000 irq 32", "snd_hda_intel", "snd_hda_intel");
    system.AddCard(6, "CMI8330/C3D", "CMI8330/C3D", "C-Media CMI8330/C3D at 0x604, irq 7, dma 3");  // no device
    system.AddCard(8, "OPL3SA2", "Yamaha OPL3-SA2", "Yamaha OPL3-SA2 at 0x100, irq 5, dma 0&1", "snd_opl3sa2",
                   "opl3sa2");
    system.SetResources(8, "state = active\nio disabled\nio 0x530-0x537\n");  // its SB range off: the second is WSS
    const struct {
        const char* device;
        const char* module;
        const char* map;
        std::uint32_t base;
        const char* from;
    } cases[] = {
        {"hw:0", "snd-cs4231", "the AD1848 class", 0x534, "long name"},  // the chip chooses within the driver
        {"hw:1", "snd-gusmax", "GUS MAX and InterWave", 0x32c, "long name"},
        {"hw:2", "snd-opl3sa2", "OPL3-SA2", 0x534, "module parameter wss_port"},
        {"hw:3", "snd-opl3sa2", "OPL3-SA2", 0xe84, "PnP resources"},
        {"hw:4", "snd-cs4236", "the AD1848 class", 0xf40, "long name"},  // its id is snd-cmi8330's too
        {"hw:5", "snd-hda-intel", "", 0, "long name"},
        {"hw:6", "snd-cmi8330", "CMI8330", 0x604, "long name"},  // by its driver id and long name
        {"hw:8", "snd-opl3sa2", "OPL3-SA2", 0x534, "PnP resources"},
    };
    const std::vector<AlsaCard> cards = ListAlsaCards();
    ASSERT_EQ(cards.size(), std::size(cases));
    for (std::size_t at = 0; at < cards.size(); ++at) {
        const auto& c = cases[at];
        SCOPED_TRACE(c.device);
        EXPECT_EQ(cards[at].device, c.device);
        EXPECT_EQ(cards[at].module, c.module);
        EXPECT_EQ(cards[at].mapName, c.map);
        EXPECT_EQ(cards[at].base, c.base);
        EXPECT_EQ(cards[at].baseFrom, c.from);
        EXPECT_NE(cards[at].error.find("cannot be opened"), std::string::npos) << cards[at].error;
    }
}

// A card that holds the base but cannot be opened denies the pair (Denied):
// its ports are its driver's. No card there: NoCard, the other ways may serve.
TEST_F(AlsaCards, ACardThatCannotBeOpenedStillHoldsItsBase)
{
    system.AddCard(7, "CS4231", "CMI8330/C3D", "CMI8330/C3D at 0x534, irq 7, dma 3", "snd_cs4231", "cs4231");
    std::string reason;
    EXPECT_EQ(Said(AlsaOpenPair(0x534), reason), PortCode::Denied);
    EXPECT_EQ(std::string(reason).rfind("card 7 (CS4231 - CMI8330/C3D: CMI8330/C3D at 0x534, irq 7, dma 3) holds 0x534 "
                                        "(/proc/asound/cards), and hw:7 cannot be opened: ",
                                        0),
              0u)
        << reason;
    EXPECT_EQ(Said(AlsaOpenPair(0x530), reason), PortCode::NoCard);
    EXPECT_STREQ(reason.c_str(), "no ALSA card sits at 0x530");
}

// Two cards that could hold the base: neither is taken, and the user is told
// how to choose. A card whose base does not show could be at any.
TEST_F(AlsaCards, TwoCardsThatCouldHoldTheBaseAreNamed)
{
    system.AddCard(0, "CS4231", "CMI8330/C3D", "CMI8330/C3D at 0x534, irq 7, dma 3", "snd_cs4231", "cs4231");
    system.AddCard(1, "OPL3SA2", "Yamaha OPL3-SA2", "Yamaha OPL3-SA2 at 0x370, irq 5, dma 0&1", "snd_opl3sa2", "opl3sa2");
    std::string reason;
    EXPECT_EQ(Said(AlsaOpenPair(0x534), reason), PortCode::Denied);
    EXPECT_STREQ(reason.c_str(), "two cards could hold 0x534: card 0 (CS4231 - CMI8330/C3D: CMI8330/C3D at 0x534, irq 7, dma 3) "
                         "or card 1 (OPL3SA2 - Yamaha OPL3-SA2: Yamaha OPL3-SA2 at 0x370, irq 5, dma 0&1); set "
                         "TARVIK_ALSA_CONTROL to the one meant (hw:N)");
    EXPECT_EQ(Said(AlsaOpenPair(0x530), reason), PortCode::Denied) << "the OPL3-SA2 may be there too";
    EXPECT_EQ(std::string(reason).rfind("card 1 (OPL3SA2 - Yamaha OPL3-SA2: Yamaha OPL3-SA2 at 0x370, irq 5, dma 0&1) may "
                                        "hold 0x530 (/proc/asound/cards), and hw:1 cannot be opened: ",
                                        0),
              0u)
        << reason;
}

class AlsaAccess : public VirtualAlsaTest {
protected:
    snd_ctl_t* opened = nullptr;
};

TEST_F(AlsaAccess, ListsTheDevicesWithTheirBaseAndCoverage)
{
    const struct {
        const char* device;
        const char* virtualBase;
        const char* shown;  // the device as listed: fit for a terminal
        std::uint32_t base;
        std::uint32_t covered;
        const char* error;
    } cases[] = {
        {"tarvik", nullptr, "tarvik", 0x534, AllManagedRegisters(), ""},
        {"tarvik", "e80", "tarvik", 0xe80, AllManagedRegisters(), ""},
        {"tarvik-cmi8330", nullptr, "tarvik-cmi8330", 0x534, RegisterBits({0, 1, 2, 3, 4, 5, 6, 7, 13}), ""},
        {"no-such-device", nullptr, "no-such-device", 0, 0, "cannot be opened: "},
        {"bad\ndevice\x1b[2J\\", nullptr, "bad\\ndevice\\x1b[2J\\\\", 0, 0, "cannot be opened: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        ScopedEnv named("TARVIK_ALSA_CONTROL", c.device);
        ScopedEnv base("TARVIK_VIRTUAL_BASE", c.virtualBase ? std::optional<std::string>(c.virtualBase) : std::nullopt);
        const std::vector<AlsaCard> cards = ListAlsaCards();
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].device, c.shown);
        for (const char byte : cards[0].error) EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << cards[0].error;
        EXPECT_EQ(cards[0].base, c.base) << cards[0].longName;
        EXPECT_EQ(cards[0].covered, c.covered);
        EXPECT_NE(cards[0].error.find(c.error), std::string::npos) << cards[0].error;
        EXPECT_EQ(cards[0].error.empty(), *c.error == '\0');
    }
}

TEST_F(AlsaAccess, OpensOnlyTheCardAtTheBase)
{
    std::string reason;
    EXPECT_EQ(Said(AlsaOpenPair(0x530), reason), PortCode::NoCard);
    EXPECT_STREQ(reason.c_str(), "no ALSA card sits at 0x530: tarvik (CS4231A at 0x534 (Tarvik's virtual codec)) sits at 0x534");
    EXPECT_EQ(AlsaEventDescriptor(), -1);
    EXPECT_EQ(AlsaCoveredRegisters(), 0u);

    ASSERT_EQ(Said(AlsaOpenPair(kBase), reason), PortCode::Ok) << reason;
    EXPECT_STREQ(AlsaOpenCard().longName, "CS4231A at 0x534 (Tarvik's virtual codec)");
    EXPECT_EQ(AlsaCoveredRegisters(), AllManagedRegisters());
    EXPECT_GE(AlsaEventDescriptor(), 0);

    AlsaClosePair();
    EXPECT_EQ(Said(AlsaWriteRegister(kRegDacLeft, 0x00), reason), PortCode::NoCard);
    EXPECT_STREQ(reason.c_str(), "no ALSA card is open");
}

TEST_F(AlsaAccess, NamesTheDeviceItCouldNotOpen)
{
    ScopedEnv named("TARVIK_ALSA_CONTROL", "no-such-device");
    std::string reason;
    EXPECT_EQ(Said(AlsaOpenPair(kBase), reason), PortCode::NoCard);
    EXPECT_NE(std::string(reason).find("no ALSA card no-such-device at 0x534: cannot be opened: "), std::string::npos)
        << reason;
}

// A member whose device the mode refuses (here: a user for whom the chip's
// file is not readable, as /dev/snd/controlC0 is not before the group
// audio is joined) is told so, and why, and the pair is denied, not
// passed to the ports.
TEST_F(AlsaAccess, ACardThatRefusesTheUserSaysHowToGetIn)
{
    ASSERT_EQ(snd_ctl_open(&opened, "tarvik", 0), 0) << "the driver loads";
    snd_ctl_close(opened);
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(configPath.c_str(), 0644), 0);
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        snd_config_update_free_global();
        const PortStatus refused = AlsaOpenPair(kBase);
        dprintf(result[1], "%s %s", refused.code == PortCode::Denied ? "denied" : "not denied", refused.reason);
        _exit(0);
    }
    close(result[1]);
    char said[512] = "";
    const ssize_t length = read(result[0], said, sizeof said - 1);
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become another user";
    ASSERT_GT(length, 0);
    const std::string text = said;
    EXPECT_EQ(text.rfind("denied the ALSA card tarvik at 0x534: cannot be opened: ", 0), 0u) << text;
    const std::string why = "Permission denied (members of audio may; log in again after joining)";
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), why.size())), why) << text;
}

// No two registers share a byte, so one that lands in another shows; every
// bit is tried both ways.
// clang-format off
constexpr std::pair<std::uint8_t, std::uint8_t> Pattern[] = {
    {kRegAdcLeft, 0x00},  {kRegAdcRight, 0x81},  {kRegAux1Left, 0x42}, {kRegAux1Right, 0x24},
    {kRegAux2Left, 0x18}, {kRegAux2Right, 0x3c}, {kRegDacLeft, 0xc3},  {kRegDacRight, 0x5a},
    {kRegLoopback, 0xa5}, {kRegLineLeft, 0x96},  {kRegLineRight, 0x69}, {kRegMono, 0x0f},
};
// clang-format on

std::uint8_t CoveredBits(std::uint8_t reg)
{
    for (const AlsaRegister& row : BaseSetFields)
        if (row.reg == reg) return AlsaFieldBits(row);
    return 0;
}

// What reaches the chip is the driver's write: the fields as written, the
// bits no field covers from the driver's image, whatever the chip held.
TEST_F(AlsaAccess, WritesReachTheChipThroughTheDriver)
{
    std::string reason;
    ASSERT_EQ(Said(AlsaOpenPair(kBase), reason), PortCode::Ok) << reason;
    std::uint8_t image[32];
    for (const auto& [reg, byte] : Pattern) image[reg] = VirtualCodecPeek(reg);  // as the driver loaded them
    for (const std::uint8_t invert : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        for (const auto& [reg, byte] : Pattern) {
            VirtualCodecPoke(reg,
                             static_cast<std::uint8_t>(VirtualCodecPeek(reg) ^ ~CoveredBits(reg)));  // behind its back
            ASSERT_EQ(Said(AlsaWriteRegister(reg, byte ^ invert), reason), PortCode::Ok) << reason;
        }
        for (const auto& [reg, byte] : Pattern) {
            const std::uint8_t covered = CoveredBits(reg);
            EXPECT_EQ(VirtualCodecPeek(reg), ((byte ^ invert) & covered) | (image[reg] & ~covered))
                << "I" << int(reg) << " after 0x" << std::hex << int(byte ^ invert);
        }
    }
}

TEST_F(AlsaAccess, ReadsComposeTheControlsAndKeepTheUncoveredBits)
{
    std::string reason;
    ASSERT_EQ(Said(AlsaOpenPair(kBase), reason), PortCode::Ok) << reason;
    for (const auto& [reg, byte] : Pattern)
        ASSERT_EQ(Said(AlsaWriteRegister(reg, byte), reason), PortCode::Ok) << reason;
    for (const auto& [reg, byte] : Pattern) {
        const std::uint8_t covered = CoveredBits(reg);
        for (const std::uint8_t keep : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
            std::uint8_t value = 0;
            ASSERT_EQ(Said(AlsaReadRegister(reg, keep, &value), reason), PortCode::Ok) << reason;
            EXPECT_EQ(value, (byte & covered) | (keep & ~covered))
                << "I" << int(reg) << " keeping 0x" << std::hex << int(keep);
        }
    }
}

// A register is one side of a stereo control: writing it leaves the other side's.
TEST_F(AlsaAccess, OneSideLeavesTheOtherAlone)
{
    std::string reason;
    ASSERT_EQ(Said(AlsaOpenPair(kBase), reason), PortCode::Ok) << reason;
    ASSERT_EQ(Said(AlsaWriteRegister(kRegDacRight, 0x2a), reason), PortCode::Ok) << reason;
    ASSERT_EQ(Said(AlsaWriteRegister(kRegAdcRight, 0xa3), reason), PortCode::Ok) << reason;
    ASSERT_EQ(Said(AlsaWriteRegister(kRegDacLeft, 0x81), reason), PortCode::Ok) << reason;
    ASSERT_EQ(Said(AlsaWriteRegister(kRegAdcLeft, 0x65), reason), PortCode::Ok) << reason;
    EXPECT_EQ(VirtualCodecPeek(kRegDacRight), 0x2a);
    EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), 0x81);
    EXPECT_EQ(VirtualCodecPeek(kRegAdcRight), 0xa3);
    EXPECT_EQ(VirtualCodecPeek(kRegAdcLeft), 0x65);
}

// As on QEMU's chip: the driver offers no Line and no Mono controls, and
// nothing is written around it.
TEST_F(AlsaAccess, ARegisterWithoutControlsIsNeitherWrittenNorRead)
{
    ScopedEnv named("TARVIK_ALSA_CONTROL", "tarvik-cmi8330");
    std::string reason;
    ASSERT_EQ(Said(AlsaOpenPair(kBase), reason), PortCode::Ok) << reason;
    EXPECT_EQ(AlsaCoveredRegisters(), RegisterBits({0, 1, 2, 3, 4, 5, 6, 7, 13}));
    for (const std::uint8_t reg : {kRegLineLeft, kRegLineRight, kRegMono}) {
        VirtualCodecPoke(reg, 0x33);
        const std::uint64_t before = VirtualTraceLastSeq();
        EXPECT_EQ(Said(AlsaWriteRegister(reg, 0x11), reason), PortCode::Uncovered);
        EXPECT_EQ(std::string(reason),
                  "I" + std::to_string(reg) +
                      " has no control on tarvik-cmi8330 (CMI8330/C3D at 0x534 (Tarvik's virtual codec))");
        std::uint8_t value = 0;
        EXPECT_EQ(Said(AlsaReadRegister(reg, 0x5a, &value), reason), PortCode::Uncovered);
        EXPECT_EQ(value, 0x5a);
        EXPECT_EQ(VirtualCodecPeek(reg), 0x33);
        EXPECT_EQ(VirtualTraceLastSeq(), before) << "a port operation for I" << int(reg);
    }
    EXPECT_EQ(Said(AlsaWriteRegister(kRegLoopback, 0x04), reason), PortCode::Ok) << reason;
    EXPECT_EQ(VirtualCodecPeek(kRegLoopback), 0x04);
}

// Another program's set shows as an event naming the registers of the
// control, on the descriptor; so does this program's own write, as the
// kernel tells every subscriber. A set that changes nothing tells nothing.
TEST_F(AlsaAccess, ChangesShowAsEvents)
{
    std::string reason;
    ASSERT_EQ(Said(AlsaOpenPair(kBase), reason), PortCode::Ok) << reason;
    const int descriptor = AlsaEventDescriptor();
    std::uint32_t changed = 0;
    ASSERT_EQ(Said(AlsaReadEvents(&changed), reason), PortCode::Ok) << reason;
    EXPECT_EQ(changed, 0u);

    ASSERT_EQ(SetControlElsewhere("tarvik", "PCM Playback Volume", 0, {10, 20}), 0);
    ASSERT_TRUE(ReadableWithin(descriptor, 10000));
    ASSERT_EQ(Said(AlsaReadEvents(&changed), reason), PortCode::Ok) << reason;
    EXPECT_EQ(changed, RegisterBits({kRegDacLeft, kRegDacRight}));
    EXPECT_EQ(VirtualCodecPeek(kRegDacRight), 0x80 | (63 - 20));

    ASSERT_EQ(SetControlElsewhere("tarvik", "PCM Playback Volume", 0, {10, 20}), 0);  // no change
    ASSERT_EQ(Said(AlsaWriteRegister(kRegMono, 0x05), reason), PortCode::Ok) << reason;
    ASSERT_TRUE(ReadableWithin(descriptor, 10000));
    ASSERT_EQ(Said(AlsaReadEvents(&changed), reason), PortCode::Ok) << reason;
    EXPECT_EQ(changed, RegisterBits({kRegMono}));

    ASSERT_EQ(SetControlElsewhere("tarvik", "Aux Playback Switch", 1, {1, 0}), 0);
    ASSERT_EQ(SetControlElsewhere("tarvik", "Capture Source", 0, {2, 2}), 0);
    ASSERT_TRUE(ReadableWithin(descriptor, 10000));
    ASSERT_EQ(Said(AlsaReadEvents(&changed), reason), PortCode::Ok) << reason;
    EXPECT_EQ(changed, RegisterBits({kRegAux2Left, kRegAux2Right, kRegAdcLeft, kRegAdcRight}));
    EXPECT_FALSE(ReadableWithin(descriptor, 0));
}

}  // namespace
