// The port service's policy without a service: which pairs /proc/ioports
// shows held and by whom, and how a refusal names the holder.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "portd/policy.h"

namespace {

// As a Debian i386 guest with snd-cs4231 shows it under QEMU, plus a name
// with a terminal escape in it.
constexpr const char* kIoports =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0060-0060 : keyboard\n"
    "  0534-0537 : WSS\n"
    "  0600-063f : 0000:00:01.3\n"
    "    0600-0603 : ACPI PM1a_EVT_BLK\n"
    "    0604-0605 : ACPI PM1a_CNT_BLK\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  0e81-0e83 : odd\x1b[2Jname\n";

// One row: the lower port of a pair and the refusal text expected for it. The pair also takes in
// the next port up, so base 0x533 stands for 0x533-0x534.
struct HolderCase {
    const char* name;
    std::uint16_t base;
    const char* held;  // "" when no driver holds the pair
};

// GoogleTest finds this by argument-dependent lookup, so a failing row prints its name rather than
// its raw bytes.
void PrintTo(const HolderCase& row, std::ostream* out) { *out << row.name; }

class HolderTest : public testing::TestWithParam<HolderCase> {};

TEST_P(HolderTest, NamesTheNarrowestHolderOfThePair)
{
    // Starts true, so the check below passes only if the parser itself clears it.
    bool hidden = true;
    const std::vector<PortRange> held = ParseIoports(kIoports, &hidden);
    EXPECT_FALSE(hidden);
    const PortRange* holder = PairHolder(GetParam().base, held);
    // A null holder compares as the empty text of the free rows.
    EXPECT_EQ(holder ? HeldPairText(GetParam().base, *holder) : "", GetParam().held);
}

// 0x604 lies in both 0600-063f and 0604-0605, and the narrower one is named; 0x620 lies only in
// the outer one. PCI bus windows do not count as holders: 0x388 lies inside 0000-0cf7 and is still
// free.
INSTANTIATE_TEST_SUITE_P(
    Pairs, HolderTest,
    testing::Values(HolderCase{"Driver", 0x534, "0x534 is held by the kernel driver WSS"},
                    HolderCase{"DataPortOnly", 0x533, "0x534 is held by the kernel driver WSS"},
                    HolderCase{"NestedRangeNotItsDevice", 0x604, "0x604 is held by the kernel driver ACPI PM1a_CNT_BLK"},
                    HolderCase{"DeviceWithoutNestedRange", 0x620, "0x620 is held by the kernel driver 0000:00:01.3"},
                    HolderCase{"NameEscaped", 0xE80, "0xe81 is held by the kernel driver odd\\x1b[2Jname"},
                    HolderCase{"FreeBelowBusWindow", 0x530, ""}, HolderCase{"FreeInBusWindow", 0x388, ""}),
    [](const testing::TestParamInfo<HolderCase>& row) { return std::string(row.param.name); });

TEST(PolicyTest, TheUsualBasesLeaveOutTheHeldOnes)
{
    bool hidden = false;
    // 0x530-0x531 ends below the range of WSS at 0x534, and 0xF40 has only a bus window around it.
    EXPECT_EQ(FreeUsualBases(ParseIoports(kIoports, &hidden)), (AllowedBases{0x530, 0xF40}));
}

TEST(PolicyTest, AddressesHiddenWithoutCapSysAdmin)
{
    // Starts false, the reverse of the holder test, so the parser has to set it on seeing ranges
    // that are all zeros.
    bool hidden = false;
    ParseIoports("0000-0000 : PCI Bus 0000:00\n  0000-0000 : WSS\n", &hidden);
    EXPECT_TRUE(hidden);
}

std::uint8_t NoRead(std::uint32_t) { return 0xFF; }
void NoWrite(std::uint32_t, std::uint8_t) { ADD_FAILURE() << "a refused open reached the bus"; }

TEST(PolicyTest, ARefusedOpenNamesTheDriverThatHoldsThePair)
{
    bool hidden = false;
    // Only 0x530 is allowed, so both opens below are refused; the held ranges serve to word the
    // reason.
    const PortPolicy policy{{0x530}, ParseIoports(kIoports, &hidden)};
    Client client{1000, true, 0};
    const Bus bus{NoWrite, NoRead};
    PortdRequest open{kPortdMagic, sizeof(PortdRequest), PortdOp::OpenPair, 0, 0x534, 0, 0};
    PortdReply reply = HandleRequest(open, nullptr, client, policy, "audio", bus);
    EXPECT_EQ(reply.status, PortdStatus::Refused);
    EXPECT_STREQ(reply.reason, "pair 0x534-0x535 is not allowed: 0x534 is held by the kernel driver WSS");

    // Neither allowed nor held, so the reason points to the configuration instead of a driver.
    open.base = 0x388;
    reply = HandleRequest(open, nullptr, client, policy, "audio", bus);
    EXPECT_STREQ(reply.reason, "pair 0x388-0x389 is not allowed (see ports.conf)");
    // Still the initial 0 after both refusals: a refused open must not leave the client with a
    // pair.
    EXPECT_EQ(client.base, 0);
}

}  // namespace
