// Register access through the index/data pair, and the register copy.

#include "tests/support/codec_support.h"

namespace {

// A port operation without its thread.
struct Op {
    PortOperation::Kind kind;
    std::uint32_t port;
    std::uint32_t last;
    std::uint8_t value;
    // Compares all four fields, so the helpers below must fill the unused ones as the recorder
    // does: last repeats the port for a single access, and value is 0 for a request.
    bool operator==(const Op&) const = default;
};
Op Request(std::uint32_t first, std::uint32_t last) { return {PortOperation::Request, first, last, 0}; }
Op Out(std::uint32_t port, std::uint8_t value) { return {PortOperation::Write, port, port, value}; }
Op In(std::uint32_t port, std::uint8_t value) { return {PortOperation::Read, port, port, value}; }

// GoogleTest finds this by argument-dependent lookup and uses it to print an Op when a comparison
// fails.
void PrintTo(const Op& op, std::ostream* os)
{
    // Indexed by the kind, so the strings must follow the order of the enumerator values.
    static const char* const kinds[] = {"request", "out", "in"};
    *os << kinds[op.kind] << " 0x" << std::hex << op.port;
    // A request prints its range, as in "request 0x534-0x535", and an access prints its byte, as
    // in "out 0x534 0x6". The byte goes through int because a stream would print it as a
    // character.
    if (op.kind == PortOperation::Request)
        *os << "-0x" << op.last;
    else
        *os << " 0x" << int(op.value);
}

// Drops the thread from each recorded operation, so the comparisons depend only on what reached
// the ports and in which order.
std::vector<Op> Recorded()
{
    std::vector<Op> ops;
    for (const PortOperation& op : RecordedPortOperations()) ops.push_back({op.kind, op.port, op.last, op.value});
    return ops;
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SelectPortBackend(&RecordedPorts);
        ClearRecordedPortOperations();
        // The answer function outlives a test, so it is cleared here and again in TearDown;
        // otherwise one test's answers would reach the next.
        SetRecordedReadAnswer(nullptr);
        // Tests start without a base port; one that expects port operations sets Settings.basePort
        // itself.
        ResetCodecAccess(0);
    }
    void TearDown() override { SetRecordedReadAnswer(nullptr); }
};

// One step of a caller: a new base port, a register write or a register read.
struct Step {
    enum Kind { Base, Write, Read } kind;
    std::uint32_t number;  // Base: the port; else the register
    // Matters for Write steps only, which is why Base and Read steps leave it out.
    std::uint8_t value = 0;
};

// A case passes only if both lists match in full: the operations at the ports and the bytes handed
// back to the caller.
struct AccessCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Op> ports;
    std::vector<std::uint8_t> reads;  // what each Read step returned
};

constexpr std::uint8_t kAnswer = 0xA5;

// The pair is requested at the first access after a base change, not when the base is set. Only
// the latest base counts, so 0x534, 0x530, 0x534 gives three requests. With base 0xFFFF the data
// port would be 0x10000, past the 16-bit port range: the request is made once, writes vanish and
// reads give 0xFF, while without a base they give 0.
TEST_F(RecordingTest, EachAccessReachesThePortsInItsFixedOrder)
{
    // clang-format off
    const AccessCase cases[] = {
        {"no base: nothing reaches a port, a read gives 0",
         {{Step::Write, 6, 0x3F}, {Step::Read, 6}},
         {},
         {0x00}},
        {"first access requests the pair, then index, then data; no second request",
         {{Step::Base, 0x534}, {Step::Write, 6, 0x3F}, {Step::Write, 7, 0x20}},
         {Request(0x534, 0x535), Out(0x534, 0x06), Out(0x535, 0x3F), Out(0x534, 0x07), Out(0x535, 0x20)},
         {}},
        {"the index byte is the register number itself",
         {{Step::Base, 0x534}, {Step::Write, 26, 0x01}, {Step::Write, 18, 0x02}},
         {Request(0x534, 0x535), Out(0x534, 0x1A), Out(0x535, 0x01), Out(0x534, 0x12), Out(0x535, 0x02)},
         {}},
        {"a read writes the index, then reads the data port once",
         {{Step::Base, 0x534}, {Step::Read, 0}},
         {Request(0x534, 0x535), Out(0x534, 0x00), In(0x535, kAnswer)},
         {kAnswer}},
        {"every base change requests again, also back to an earlier one",
         {{Step::Base, 0x534}, {Step::Write, 6, 1}, {Step::Base, 0x530}, {Step::Write, 6, 2},
          {Step::Base, 0x534}, {Step::Write, 6, 3}},
         {Request(0x534, 0x535), Out(0x534, 6), Out(0x535, 1), Request(0x530, 0x531), Out(0x530, 6), Out(0x531, 2),
          Request(0x534, 0x535), Out(0x534, 6), Out(0x535, 3)},
         {}},
        {"base ffff has no data port: one request, no port operation, reads give ff",
         {{Step::Base, 0xFFFF}, {Step::Write, 6, 1}, {Step::Read, 6}, {Step::Write, 7, 2}},
         {Request(0xFFFF, 0x10000)},
         {0xFF}},
        {"base 0 after a pair ends all access",
         {{Step::Base, 0x534}, {Step::Write, 6, 1}, {Step::Base, 0}, {Step::Write, 7, 2}, {Step::Read, 7}},
         {Request(0x534, 0x535), Out(0x534, 6), Out(0x535, 1)},
         {0x00}},
    };
    // clang-format on
    SetRecordedReadAnswer([](std::uint32_t) { return kAnswer; });
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the pair of the previous case. Several cases in a row use 0x534, and without
        // this the later ones would see no new request.
        ResetCodecAccess(0);
        ClearRecordedPortOperations();
        std::vector<std::uint8_t> reads;
        for (const Step& step : c.steps) {
            // Meaningful for Write and Read only. For a Base step the cast cuts the port, 0x534 to
            // 0x34, and the result goes unused.
            const auto reg = static_cast<std::uint8_t>(step.number);
            switch (step.kind) {
            // Only the setting changes here; the access code has to notice the new base by itself
            // at the next read or write.
            case Step::Base: Settings.basePort = static_cast<std::uint16_t>(step.number); break;
            case Step::Write: CodecWrite(reg, step.value); break;
            case Step::Read: reads.push_back(CodecRead(reg)); break;
            }
        }
        EXPECT_EQ(Recorded(), c.ports);
        EXPECT_EQ(reads, c.reads);
    }
}

// A codec whose every register answers with its own number scrambled, so
// each byte shows which read it came from.
std::uint8_t ScrambledIndex(std::uint32_t)
{
    // The answer is asked for after the index write is recorded and before the data read is, so
    // the last operation holds the register number. Register 6 thus answers 0x06 ^ 0xC3 = 0xC5.
    const std::vector<PortOperation> ops = RecordedPortOperations();
    return static_cast<std::uint8_t>(ops.back().value ^ 0xC3);
}

TEST_F(RecordingTest, ReadAllRegistersReadsTheTwelveInItsOrderAndStoresEach)
{
    constexpr std::uint8_t order[] = {6, 7, 2, 3, 4, 5, 18, 19, 0, 1, 13, 26};
    SetRecordedReadAnswer(ScrambledIndex);
    Settings.basePort = 0x534;

    ReadAllRegisters();

    // One request for the whole pass, then an index write and a data read for each register, 25
    // operations in all.
    std::vector<Op> expected = {Request(0x534, 0x535)};
    for (const std::uint8_t reg : order) {
        expected.push_back(Out(0x534, reg));
        expected.push_back(In(0x535, reg ^ 0xC3));
    }
    EXPECT_EQ(Recorded(), expected);
    // The answers differ from register to register, so a byte stored under the wrong number shows
    // up here.
    for (const std::uint8_t reg : order) EXPECT_EQ(RegisterShadow[reg], reg ^ 0xC3) << "register " << int(reg);
}

TEST_F(RecordingTest, ReadAllRegistersWithoutBaseClearsTheCopyWithoutPortOperation)
{
    // Starts from a nonzero byte, so the zeros checked below prove that the copy was overwritten
    // and not merely left alone.
    for (const ManagedRegister& row : ManagedRegisters) RegisterShadow[row.reg] = 0x77;
    ReadAllRegisters();
    EXPECT_EQ(Recorded(), std::vector<Op>{});
    for (const ManagedRegister& row : ManagedRegisters) EXPECT_EQ(RegisterShadow[row.reg], 0) << "I" << int(row.reg);
}

using RegisterCopyTest = VirtualChipTest;

// Bits that no control covers come from the chip unchanged.
TEST_F(RegisterCopyTest, ReadAllRegistersKeepsEveryBitTheChipHolds)
{
    // clang-format off
    const struct {
        std::uint8_t reg;
        std::uint8_t chip;
    } cases[] = {
        {kRegAux1Left, 0x9F},  // mute, level 31, bits 6-5 clear
        {kRegAdcLeft, 0xE5},   // source 3, boost, level 5, bit 4 clear
        {kRegDacLeft, 0x40},   // bit 6 only
        {kRegLoopback, 0x02},  // bit 1 only
        {kRegMono, 0x10},      // bit 4 only
        {kRegLineRight, 0x60}, // bits 6-5
    };
    // clang-format on
    for (const auto& c : cases) VirtualCodecPoke(c.reg, c.chip);
    // The bytes were put straight into the chip, so only this read can bring them into the copy.
    // All six differ, which also exposes a swap between registers.
    ReadAllRegisters();
    for (const auto& c : cases) EXPECT_EQ(RegisterShadow[c.reg], c.chip) << "register " << int(c.reg);
}

}  // namespace
