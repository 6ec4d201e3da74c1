// The port service's policy without a service: which pairs /proc/ioports
// shows held and by whom, how a refusal names the holder and the way
// forward, what a watcher is told, and whom a subordinate uid is charged to.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>

#include "portd/accounts.h"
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

// One pair to look up in kIoports. The pair is `base` and `base` + 1, and `name` becomes the
// suffix of the test's name, so it has to be unique and made of letters and digits.
struct HolderCase {
    const char* name;
    std::uint16_t base;
    const char* held;  // "" when no driver holds the pair
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// HolderCase; without it a failure would show the row's raw bytes.
void PrintTo(const HolderCase& row, std::ostream* out) { *out << row.name; }

class HolderTest : public testing::TestWithParam<HolderCase> {};

TEST_P(HolderTest, NamesTheNarrowestHolderOfThePair)
{
    // Starts at the wrong answer, so the check below passes only if ParseIoports itself clears it.
    bool hidden = true;
    const std::vector<PortRange> held = ParseIoports(kIoports, &hidden);
    EXPECT_FALSE(hidden);
    const PortRange* holder = PairHolder(GetParam().base, held);
    EXPECT_EQ(holder ? HeldPairText(GetParam().base, *holder) : "", GetParam().held);
}

// DataPortOnly: the pair 0x533-0x534 touches 0534-0537 with its second port alone, and the text
// names that port. NameEscaped is alike: 0xe80 is free, 0xe81 is not. 0x604 lies in both 0600-063f
// and 0604-0605 and the narrower wins, while 0x620 has only the wider. The last two rows lie
// inside 0000-0cf7, yet a bus window does not count as a holder.
INSTANTIATE_TEST_SUITE_P(
    Pairs, HolderTest,
    testing::Values(HolderCase{"Driver", 0x534, "0x534 is held by the kernel driver WSS"},
                    HolderCase{"DataPortOnly", 0x533, "0x534 is held by the kernel driver WSS"},
                    HolderCase{"NestedRangeNotItsDevice", 0x604,
                               "0x604 is held by the kernel driver ACPI PM1a_CNT_BLK"},
                    HolderCase{"DeviceWithoutNestedRange", 0x620, "0x620 is held by the kernel driver 0000:00:01.3"},
                    HolderCase{"NameEscaped", 0xE80, "0xe81 is held by the kernel driver odd\\x1b[2Jname"},
                    HolderCase{"FreeBelowBusWindow", 0x530, ""}, HolderCase{"FreeInBusWindow", 0x388, ""}),
    [](const testing::TestParamInfo<HolderCase>& row) { return std::string(row.param.name); });

TEST(PolicyTest, TheUsualBasesLeaveOutTheHeldOnes)
{
    bool hidden = false;
    EXPECT_EQ(FreeUsualBases(ParseIoports(kIoports, &hidden)), (AllowedBases{0x530, 0xF40}));
    // Here the text gives the base of the pair, 0xe80, where HeldPairText gives the port that is
    // held, 0xe81.
    EXPECT_EQ(LeftOutText(ParseIoports(kIoports, &hidden)),
              "0x534 (held by the kernel driver WSS), 0x604 (held by the kernel driver ACPI PM1a_CNT_BLK), "
              "0xe80 (held by the kernel driver odd\\x1b[2Jname)");
    EXPECT_EQ(LeftOutText({}), "");
}

// The kernel shows each address as zeros to a reader without that capability. A range that merely
// starts at 0, such as 0000-001f in kIoports, must not be taken for this.
TEST(PolicyTest, AddressesHiddenWithoutCapSysAdmin)
{
    bool hidden = false;
    ParseIoports("0000-0000 : PCI Bus 0000:00\n  0000-0000 : WSS\n", &hidden);
    EXPECT_TRUE(hidden);
}

// Bus for opens that must be refused: a write fails the test, while a read goes unreported and
// yields 0xFF.
std::uint8_t NoRead(std::uint32_t) { return 0xFF; }
void NoWrite(std::uint32_t, std::uint8_t) { ADD_FAILURE() << "a refused open reached the bus"; }

TEST(PolicyTest, ARefusedOpenNamesTheDriverThatHoldsThePair)
{
    bool hidden = false;
    // The allowed list and the held ranges are separate: 0x534 is refused for not being in the
    // list, and the ranges supply the reason.
    const PortPolicy policy{{0x530}, ParseIoports(kIoports, &hidden)};
    Client client{1000, true, 0};
    const Bus bus{NoWrite, NoRead};
    PortdRequest open{kPortdMagic, sizeof(PortdRequest), PortdOp::OpenPair, 0, 0x534, 0, 0};
    PortdReply reply = HandleRequest(open, nullptr, client, policy, "audio", bus);
    EXPECT_EQ(reply.status, PortdStatus::Refused);
    EXPECT_STREQ(reply.reason,
                 "pair 0x534-0x535 is not allowed: 0x534 is held by the kernel driver WSS; the panels "
                 "and tarvik-codec reach the chip through the driver's mixer controls by themselves "
                 "(TARVIK_PORTS=hardware)");

    // Only the bus window covers 0x388, so there is no holder to name and the text points to the
    // configuration instead.
    open.base = 0x388;
    reply = HandleRequest(open, nullptr, client, policy, "audio", bus);
    EXPECT_STREQ(reply.reason, "pair 0x388-0x389 is not allowed (see ports.conf)");
    EXPECT_EQ(client.base, 0);
}

// A chip of two bytes without a register file: 0x534 lands in Chip[0] and 0x535 in Chip[1], and a
// read gives Chip[1] whatever the port. The bytes are not reset between tests.
std::uint8_t Chip[2];
void ChipWrite(std::uint32_t port, std::uint8_t value) { Chip[port & 1] = value; }
std::uint8_t ChipRead(std::uint32_t) { return Chip[1]; }

TEST(PolicyTest, ReadChangesHandsOverTheMaskAndMakesTheClientAWatcher)
{
    const PortPolicy policy{{0x534}, {}};
    const Bus bus{ChipWrite, ChipRead};
    Client client{1000, true, 0};
    const PortdRequest ask{kPortdMagic, sizeof(PortdRequest), PortdOp::ReadChanges, 0, 0, 0, 0};
    // Asking without an open pair is refused and must not make the client a watcher either.
    EXPECT_STREQ(HandleRequest(ask, nullptr, client, policy, "audio", bus).reason, "no port pair open");
    EXPECT_FALSE(client.watching);

    const PortdRequest open{kPortdMagic, sizeof(PortdRequest), PortdOp::OpenPair, 0, 0x534, 0, 0};
    ASSERT_EQ(HandleRequest(open, nullptr, client, policy, "audio", bus).status, PortdStatus::Ok);
    // Set by hand in place of another program's writes, one bit per register: I6 and I19 give
    // 0x80040. It has to follow the open, which empties the mask.
    client.changed = 1u << 6 | 1u << 19;
    client.notified = true;
    const PortdReply first = HandleRequest(ask, nullptr, client, policy, "audio", bus);
    EXPECT_EQ(first.status, PortdStatus::Ok);
    EXPECT_EQ(first.changed, 1u << 6 | 1u << 19);
    EXPECT_TRUE(client.watching);
    EXPECT_FALSE(client.notified) << "the next change is told again";
    EXPECT_EQ(HandleRequest(ask, nullptr, client, policy, "audio", bus).changed, 0u) << "each change told once";

    // Left unread on purpose, so that the second open has something to discard even though the
    // base is the same.
    client.changed = 1u << 7;
    ASSERT_EQ(HandleRequest(open, nullptr, client, policy, "audio", bus).status, PortdStatus::Ok);
    EXPECT_EQ(HandleRequest(ask, nullptr, client, policy, "audio", bus).changed, 0u)
        << "a pair opened anew starts with no news";
}

// A client with another magic may know only the common part of the reply, so both the length sent
// and the text of the refusal must keep within it.
TEST(PolicyTest, ARequestOfAnotherVersionIsAnsweredInTheCommonPart)
{
    Client client{1000, true, 0};
    PortdRequest old{0x31445054, sizeof(PortdRequest), PortdOp::OpenPair, 0, 0x534, 0, 0};
    const PortdReply reply = HandleRequest(old, nullptr, client, {{0x534}, {}}, "audio", {ChipWrite, ChipRead});
    EXPECT_EQ(reply.status, PortdStatus::Refused);
    // Strictly less, which leaves room for the terminating zero inside the common part.
    EXPECT_LT(std::strlen(reply.reason), kPortdCommonReplySize - offsetof(PortdReply, reason));
    EXPECT_EQ(ReplyLength(old), kPortdCommonReplySize);
    old.magic = kPortdMagic;
    EXPECT_EQ(ReplyLength(old), sizeof(PortdReply));
}

constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:1001:1001::/home/alice:/bin/bash\n"
    "bob:x:1002:1002::/home/bob:/bin/bash";  // no newline at the end

// Text in the form of /etc/subuid, and what it should parse to: first uid, count, and the uid the
// range is charged to.
struct RangeCase {
    const char* name;
    const char* subuid;
    std::vector<SubordinateRange> ranges;
};

void PrintTo(const RangeCase& row, std::ostream* out) { *out << row.name; }

class SubordinateRangeTest : public testing::TestWithParam<RangeCase> {};

// Compares whole vectors, so the ranges must also come in the order of their lines.
TEST_P(SubordinateRangeTest, OwnersComeFromTheFilesText)
{
    EXPECT_EQ(ParseSubordinateRanges(GetParam().subuid, kPasswd), GetParam().ranges);
}

// An owner may be a name or a number; carol has no entry in kPasswd, so her range is charged to
// its own first uid, 300000. Of the malformed lines, 4294967295:2 would run past the largest
// 32-bit uid, a count of 0 covers nobody, and bob:1:2:3 has a field too many; only bob:7:1
// remains.
INSTANTIATE_TEST_SUITE_P(
    Lines, SubordinateRangeTest,
    testing::Values(
        RangeCase{"ByName", "alice:100000:65536\nbob:165536:65536\n", {{100000, 65536, 1001}, {165536, 65536, 1002}}},
        RangeCase{"ByUid", "1001:200000:10\n", {{200000, 10, 1001}}},
        RangeCase{"NameNotInPasswdChargesTheRangeAsOne", "carol:300000:65536", {{300000, 65536, 300000}}},
        RangeCase{"MalformedLinesLeftOut",
                  "alice:100000\nalice:x:5\nalice:100000:0\nalice:4294967295:2\n\n# c\nbob:1:2:3\nbob:7:1\n",
                  {{7, 1, 1002}}},
        RangeCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<RangeCase>& row) { return std::string(row.param.name); });

}  // namespace
