// The ALSA access layer against the virtual codec's ALSA plugin: finding the
// card at a base, register writes and reads through the driver's controls,
// registers without controls, and change events.

#include <gtest/gtest.h>

#include "tests/support/virtual_alsa.h"

namespace {

TEST(AlsaLongName, GivesTheBasePort)
{
    // clang-format off
    const struct {
        const char* longName;
        std::uint32_t base;
    } cases[] = {
        {"CMI8330/C3D at 0x534, irq 7, dma 3", 0x534},     // snd-cs4231 on QEMU's chip
        {"CS4231A at 0x530, irq 5, dma 0&1", 0x530},       // two DMA channels
        {"CS4236B at 0xe80, irq 9, dma 1", 0xe80},
        {"CS4231A at 0xF40", 0xf40},                       // at the end, capital hex
        {"AD1848 at 0x604 (virtual)", 0x604},
        {"Sound at 0x220 at 0x534, irq 7", 0x534},         // the last one counts
        {"Intel PCH at 0xf7f10000 irq 32", 0},             // beyond the port space
        {"CS4231A at 0x534x, irq 7", 0},                   // no number
        {"CS4231A at 0x, irq 7", 0},
        {"CS4231A at 534, irq 7", 0},
        {"HDA Intel", 0},
        {"", 0},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(AlsaBaseOfLongName(c.longName), c.base) << c.longName;
}

class AlsaAccess : public VirtualAlsaTest {};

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
        {"no-such-device", nullptr, "no-such-device", 0, 0, "cannot open it: "},
        {"bad\ndevice\x1b[2J\\", nullptr, "bad\\ndevice\\x1b[2J\\\\", 0, 0, "cannot open it: "},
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
    char reason[kAlsaReasonSize] = "";
    EXPECT_EQ(AlsaOpenPair(0x530, reason), unsigned(ENODEV));
    EXPECT_STREQ(reason, "no ALSA card sits at 0x530");
    EXPECT_EQ(AlsaEventDescriptor(), -1);
    EXPECT_EQ(AlsaCoveredRegisters(), 0u);

    ASSERT_EQ(AlsaOpenPair(kBase, reason), 0u) << reason;
    EXPECT_STREQ(AlsaOpenCard().longName, "CS4231A at 0x534 (Tarvik's virtual codec)");
    EXPECT_EQ(AlsaCoveredRegisters(), AllManagedRegisters());
    EXPECT_GE(AlsaEventDescriptor(), 0);

    AlsaClosePair();
    EXPECT_EQ(AlsaWriteRegister(kRegDacLeft, 0x00, reason), unsigned(ENODEV));
    EXPECT_STREQ(reason, "no ALSA card is open");
}

TEST_F(AlsaAccess, NamesTheDeviceItCouldNotOpen)
{
    ScopedEnv named("TARVIK_ALSA_CONTROL", "no-such-device");
    char reason[kAlsaReasonSize] = "";
    EXPECT_EQ(AlsaOpenPair(kBase, reason), unsigned(ENODEV));
    EXPECT_NE(std::string(reason).find("no ALSA card sits at 0x534; no-such-device: cannot open it: "), std::string::npos)
        << reason;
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
    for (const AlsaRegister& row : DriverRegisterMap)
        if (row.reg == reg) return AlsaFieldBits(row);
    return 0;
}

// What reaches the chip is the driver's write: the fields as written, the
// bits no field covers from the driver's image, whatever the chip held.
TEST_F(AlsaAccess, WritesReachTheChipThroughTheDriver)
{
    char reason[kAlsaReasonSize] = "";
    ASSERT_EQ(AlsaOpenPair(kBase, reason), 0u) << reason;
    std::uint8_t image[32];
    for (const auto& [reg, byte] : Pattern) image[reg] = VirtualCodecPeek(reg);  // as the driver loaded them
    for (const std::uint8_t invert : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        for (const auto& [reg, byte] : Pattern) {
            VirtualCodecPoke(reg, static_cast<std::uint8_t>(VirtualCodecPeek(reg) ^ ~CoveredBits(reg)));  // behind its back
            ASSERT_EQ(AlsaWriteRegister(reg, byte ^ invert, reason), 0u) << reason;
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
    char reason[kAlsaReasonSize] = "";
    ASSERT_EQ(AlsaOpenPair(kBase, reason), 0u) << reason;
    for (const auto& [reg, byte] : Pattern) ASSERT_EQ(AlsaWriteRegister(reg, byte, reason), 0u) << reason;
    for (const auto& [reg, byte] : Pattern) {
        const std::uint8_t covered = CoveredBits(reg);
        for (const std::uint8_t keep : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
            std::uint8_t value = 0;
            ASSERT_EQ(AlsaReadRegister(reg, keep, &value, reason), 0u) << reason;
            EXPECT_EQ(value, (byte & covered) | (keep & ~covered)) << "I" << int(reg) << " keeping 0x" << std::hex << int(keep);
        }
    }
}

// A register is one side of a stereo control: writing it leaves the other side's.
TEST_F(AlsaAccess, OneSideLeavesTheOtherAlone)
{
    char reason[kAlsaReasonSize] = "";
    ASSERT_EQ(AlsaOpenPair(kBase, reason), 0u) << reason;
    ASSERT_EQ(AlsaWriteRegister(kRegDacRight, 0x2a, reason), 0u) << reason;
    ASSERT_EQ(AlsaWriteRegister(kRegAdcRight, 0xa3, reason), 0u) << reason;
    ASSERT_EQ(AlsaWriteRegister(kRegDacLeft, 0x81, reason), 0u) << reason;
    ASSERT_EQ(AlsaWriteRegister(kRegAdcLeft, 0x65, reason), 0u) << reason;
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
    char reason[kAlsaReasonSize] = "";
    ASSERT_EQ(AlsaOpenPair(kBase, reason), 0u) << reason;
    EXPECT_EQ(AlsaCoveredRegisters(), RegisterBits({0, 1, 2, 3, 4, 5, 6, 7, 13}));
    for (const std::uint8_t reg : {kRegLineLeft, kRegLineRight, kRegMono}) {
        VirtualCodecPoke(reg, 0x33);
        const std::uint64_t before = VirtualTraceLastSeq();
        EXPECT_EQ(AlsaWriteRegister(reg, 0x11, reason), unsigned(EOPNOTSUPP));
        EXPECT_EQ(std::string(reason), "I" + std::to_string(reg) +
                                           " has no control on tarvik-cmi8330 (CMI8330/C3D at 0x534 (Tarvik's virtual codec))");
        std::uint8_t value = 0;
        EXPECT_EQ(AlsaReadRegister(reg, 0x5a, &value, reason), unsigned(EOPNOTSUPP));
        EXPECT_EQ(value, 0x5a);
        EXPECT_EQ(VirtualCodecPeek(reg), 0x33);
        EXPECT_EQ(VirtualTraceLastSeq(), before) << "a port operation for I" << int(reg);
    }
    EXPECT_EQ(AlsaWriteRegister(kRegLoopback, 0x04, reason), 0u) << reason;
    EXPECT_EQ(VirtualCodecPeek(kRegLoopback), 0x04);
}

// Another program's set shows as an event naming the registers of the
// control, on the descriptor; so does this program's own write, as the
// kernel tells every subscriber. A set that changes nothing tells nothing.
TEST_F(AlsaAccess, ChangesShowAsEvents)
{
    char reason[kAlsaReasonSize] = "";
    ASSERT_EQ(AlsaOpenPair(kBase, reason), 0u) << reason;
    const int descriptor = AlsaEventDescriptor();
    std::uint32_t changed = 0;
    ASSERT_EQ(AlsaReadEvents(&changed, reason), 0u) << reason;
    EXPECT_EQ(changed, 0u);

    ASSERT_EQ(SetControlElsewhere("tarvik", "PCM Playback Volume", 0, {10, 20}), 0);
    ASSERT_TRUE(ReadableWithin(descriptor, 10000));
    ASSERT_EQ(AlsaReadEvents(&changed, reason), 0u) << reason;
    EXPECT_EQ(changed, RegisterBits({kRegDacLeft, kRegDacRight}));
    EXPECT_EQ(VirtualCodecPeek(kRegDacRight), 0x80 | (63 - 20));

    ASSERT_EQ(SetControlElsewhere("tarvik", "PCM Playback Volume", 0, {10, 20}), 0);  // no change
    ASSERT_EQ(AlsaWriteRegister(kRegMono, 0x05, reason), 0u) << reason;
    ASSERT_TRUE(ReadableWithin(descriptor, 10000));
    ASSERT_EQ(AlsaReadEvents(&changed, reason), 0u) << reason;
    EXPECT_EQ(changed, RegisterBits({kRegMono}));

    ASSERT_EQ(SetControlElsewhere("tarvik", "Aux Playback Switch", 1, {1, 0}), 0);
    ASSERT_EQ(SetControlElsewhere("tarvik", "Capture Source", 0, {2, 2}), 0);
    ASSERT_TRUE(ReadableWithin(descriptor, 10000));
    ASSERT_EQ(AlsaReadEvents(&changed, reason), 0u) << reason;
    EXPECT_EQ(changed, RegisterBits({kRegAux2Left, kRegAux2Right, kRegAdcLeft, kRegAdcRight}));
    EXPECT_FALSE(ReadableWithin(descriptor, 0));
}

}  // namespace
