// tarvik-codec, run as a program of its own on a chip file of the test's.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "tests/support/alsa_system.h"
#include "tests/support/codec_support.h"
#include "tests/support/fake_port_service.h"
#include "tests/tools/tool_fixture.h"

namespace {

// Runs one step of a table: it succeeds, prints and notes what it should, and
// leaves the register holding the byte.
void ExpectStep(const std::vector<std::string>& args, const char* prints, const char* notes, std::uint8_t reg,
                std::uint8_t holds)
{
    std::string shown;
    for (const std::string& arg : args) shown += " " + arg;
    SCOPED_TRACE(shown);
    // No variables are passed, so the child runs on the environment the fixture has set up, which
    // it inherits through fork and execv. RunTool waits for the child to end, so the peek below
    // sees the chip after the tool's last write.
    const Result result = RunTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, prints);
    EXPECT_EQ(result.err, notes);
    EXPECT_EQ(VirtualCodecPeek(reg), holds);
}

// A step of a table: the tool's arguments, what it prints, and the byte a
// register holds afterwards.
struct Step {
    std::vector<std::string> args;
    const char* prints;
    // This need not be the register named in the arguments. In MODE 1 index bit 4 is dropped, so
    // `set 18 0x55` lands in I2 (18 is 10010 in binary, 2 without its top bit), and the row names
    // register 2 to catch that.
    std::uint8_t reg;
    std::uint8_t holds;
};

// Every row is turned down for its arguments alone, which is exit code 2; a command that was
// understood but could not be carried out gives 1. The operands lie just past a limit (register
// 32, value 256, port 10000 in hex) or break the number's form.
TEST_F(ToolTest, BadArgumentsGiveOneLineAndExitCode2)
{
    const struct {
        std::vector<std::string> args;
        const char* says;
        // The default lets nearly every row leave the variables out. The poke row needs them: its
        // operands are good, and only the choice of hardware ports turns it down.
        Env env = {};
    } cases[] = {
        {{}, "no command"},
        {{"frob"}, "unknown command 'frob'"},
        {{"get"}, "get takes I"},
        {{"get", "6", "7"}, "get takes I"},
        {{"set", "6"}, "set takes I V"},
        {{"dump", "6"}, "dump takes no operand"},
        {{"get", "32"}, "bad register '32'"},
        {{"get", "0x20"}, "bad register '0x20'"},
        {{"get", "-1"}, "bad register '-1'"},
        {{"get", "0x"}, "bad register '0x'"},
        {{"get", "6a"}, "bad register '6a'"},
        {{"get", ""}, "bad register ''"},
        {{"set", "6", "256"}, "bad value '256'"},
        {{"set", "6", "0x100"}, "bad value '0x100'"},
        {{"set", "6", "+1"}, "bad value '+1'"},
        {{"--base"}, "--base needs a port"},
        {{"--base", "zz", "dump"}, "bad base port 'zz'"},
        {{"--base", "0", "dump"}, "bad base port '0'"},
        {{"--base", "10000", "dump"}, "bad base port '10000'"},
        {{"mode", "3"}, "mode takes 1 or 2"},
        {{"mode"}, "mode takes 1 or 2"},
        {{"trace", "--after"}, "--after needs"},
        {{"trace", "--after", "x"}, "bad sequence number 'x'"},
        {{"trace", "--tail"}, "unknown trace option '--tail'"},
        {{"poke", "6", "1"}, "virtual codec only", {{"TARVIK_PORTS", "hardware"}}},
        {{"level"}, "level needs a group"},
        {{"level", "Tape"}, "unknown group 'Tape'"},
        {{"level", "Mono", "left"}, "Mono has one side only"},
        {{"level", "DAC", "-12"}, "bad level '-12'"},
        {{"level", "DAC", "loud"}, "bad level 'loud'"},
        {{"level", "DAC", "-12.5.1dB"}, "bad level '-12.5.1dB'"},
        {{"level", "DAC", "dB"}, "bad level 'dB'"},
        {{"level", "DAC", "-5%"}, "bad level '-5%'"},
        {{"level", "DAC", "1.5"}, "bad level '1.5'"},
        {{"level", "DAC", "left", "3", "4"}, "unexpected '4' after level"},
        {{"mute", "ADC"}, "ADC has no mute"},
        {{"unmute"}, "unmute needs a group"},
        {{"source", "middle"}, "source takes left or right"},
        {{"source", "left", "tape"}, "unknown source 'tape'"},
        {{"store", "a", "b"}, "store takes at most one FILE"},
        {{"restore", "--base", "530"}, "restore takes at most one FILE"},
        {{"store", "--base=530"}, "unknown option '--base=530' (options come before the command)"},
        {{"restore", ""}, "restore: FILE is empty"},
        {{"get", "--force"}, "get takes I"},
        {{"dump", "--force"}, "dump takes no operand"},
        {{"-s", "get", "6"}, "-s takes no command; 'get' given"},
    };
    for (const auto& c : cases) {
        std::string shown;
        // The brackets make an empty argument visible in a failure's trace: `get` with an empty
        // operand shows as " [get] []", where plain spaces would look like `get` alone.
        for (const std::string& arg : c.args) shown += " [" + arg + "]";
        SCOPED_TRACE(shown);
        const Result result = RunTool(c.args, c.env);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        // Only a part of the message is compared, so the words around it may change without
        // touching the table. The count of lines below keeps the tool from adding a second line,
        // such as a usage text.
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    }
    EXPECT_EQ(VirtualTraceLastSeq(), 0u) << "no port was touched";
    // I6 reads 0x80 after a reset, and the rows that try to set register 6 would have changed it.
    // This also covers a write that went round the trace.
    EXPECT_EQ(VirtualCodecPeek(6), 0x80);
}

// These commands are well formed but cannot be carried out, so the code is 1. A base of ffff
// parses as a port, yet its data port is one higher, 0x10000, past the end of the 16-bit port
// space; a base of 10000 is already a bad argument and gives 2 in the table above.
TEST_F(ToolTest, RunTimeFailuresExitWithCode1)
{
    // The temporary stream closes the file at the end of this statement, so the text is on disk
    // before the first child opens it. It is ten characters long, which is the "10 bytes" the
    // first row looks for.
    std::ofstream(scratch / "short.state") << "not a chip";
    // clang-format off
    const struct {
        const char* name;
        std::vector<std::string> args;
        Env env;
        // Control bytes from the environment come back escaped: a newline as \n, others as \x and
        // two hex digits, so the value 53, newline, 4, tab is told as 53\n4\x09. The C++ literals
        // double each backslash.
        const char* says;
    } cases[] = {
        {"a file that is no chip", {"get", "6"}, {{"TARVIK_VIRTUAL_CODEC", scratch / "short.state"}}, "has 10 bytes"},
        {"an unknown backend", {"get", "6"}, {{"TARVIK_PORTS", "isa"}}, "TARVIK_PORTS=isa"},
        {"a bad chip base", {"get", "6"}, {{"TARVIK_VIRTUAL_BASE", "x"}}, "TARVIK_VIRTUAL_BASE=x"},
        {"a chip base with a newline", {"get", "6"}, {{"TARVIK_VIRTUAL_BASE", "53\n4\t"}}, "TARVIK_VIRTUAL_BASE=53\\n4\\x09:"},
        {"a backend named with control bytes", {"get", "6"}, {{"TARVIK_PORTS", "isa\x1b[2J"}}, "TARVIK_PORTS=isa\\x1b[2J:"},
        {"a runtime folder named with control bytes", {"get", "6"},
         {{"TARVIK_VIRTUAL_CODEC", std::nullopt}, {"XDG_RUNTIME_DIR", "run\x1b]0;x\a"}},
         "XDG_RUNTIME_DIR run\\x1b]0;x\\x07: is not an absolute path"},
        {"a pair beyond the port space", {"--base", "ffff", "get", "6"}, {}, "0xffff-0x10000"},
        {"the same for set", {"--base", "ffff", "set", "6", "1"}, {}, "0xffff-0x10000"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = RunTool(c.args, c.env);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // Counting newlines is stricter than counting with Lines, which also takes a last line
        // without its end: here the message must be terminated as well as single.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    std::ifstream in(scratch / "short.state");
    // A file the tool does not recognise must not be replaced by a fresh chip, or a mistyped path
    // would cost the user that file.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a chip") << "left as it was";
}

// A live holder that never lets the chip's lock go: every command that
// needs the chip says so on stderr, exits 1 and changes nothing.
TEST_F(ToolTest, CommandsAgainstAStoppedLockHolderSaySoAndChangeNothing)
{
    // Both registers get their values before the lock is taken. 0x15 differs from what any of the
    // commands would leave in I6: 0x3f from set and poke, 0x80 from reset, and level 4 from -6 dB.
    VirtualCodecPoke(6, 0x15);
    // Bit 6 of I12 is set here, so `mode 1` would show as 0x8a if it got through in spite of the
    // lock.
    VirtualCodecPoke(12, 0xca);
    const pid_t holder = StoppedLockHolder();
    const std::vector<std::vector<std::string>> commands = {
        {"get", "6"}, {"set", "6", "0x3f"}, {"dump"},  {"level", "DAC", "left", "-6dB"}, {"poke", "6", "0x3f"},
        {"reset"},    {"mode", "1"},        {"trace"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        const Result result = RunTool(args, {{"TARVIK_PORTS", "virtual"}});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        // The message names a thread, and the test only knows the holder's process id. The two
        // agree because on Linux a process's first thread has the process id as its thread id.
        EXPECT_NE(result.err.find("thread " + std::to_string(holder) + " has held the chip's lock"), std::string::npos)
            << result.err;
    }
    EndChild(holder);
    // After the holder is gone the chip may take a moment to become readable again. The wait takes
    // 0xFF to mean that it is not yet, which works only because I6 was given another value above;
    // poking 0xFF there would make this time out.
    ASSERT_TRUE(WaitUntil([] { return VirtualCodecPeek(6) != 0xFF; }));
    EXPECT_EQ(VirtualCodecPeek(6), 0x15);
    EXPECT_EQ(VirtualCodecPeek(12), 0xca);
}

TEST_F(ToolTest, HardwareWithoutAccessExitsWithCode1)
{
    // With the right to use ports the tool would read whatever sits at 0x534 on the machine
    // running the tests, so the case is left out there rather than made to pass.
    if (MayUseIoPorts()) GTEST_SKIP() << "this process may use I/O ports; the test would touch real ones";
    const Result result = RunTool({"get", "6"}, {{"TARVIK_PORTS", "hardware"}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    // The text is compared only up to the colon. What follows is the reason for the refusal, which
    // may differ from one machine to another.
    EXPECT_NE(result.err.find("tarvik: no access to I/O ports 0x534-0x535: "), std::string::npos) << result.err;
}

// Without TARVIK_PORTS the tool means the real codec, as the panels do: the
// virtual chip is neither read nor written, and its own commands say how to
// reach it.
TEST_F(ToolTest, WithoutTarvikPortsTheRealCodecIsMeant)
{
    if (MayUseIoPorts()) GTEST_SKIP() << "this process may use I/O ports; the test would touch real ones";
    const std::string file = scratch / "mixer.state";
    // The nullopt unsets the variable in the child alone, undoing the fixture's "virtual". The
    // socket path names a file in the scratch folder that nothing listens on, so a port service
    // that happens to run on the machine cannot answer instead.
    const Env unset = {{"TARVIK_PORTS", std::nullopt}, {"TARVIK_PORTD_SOCKET", scratch / "no-service.sock"}};
    const struct {
        std::vector<std::string> args;
        // get and store are proper commands that fail when they reach for the ports, hence 1.
        // trace and reset exist for the virtual chip only, so asking for them here is a usage
        // error, hence 2.
        int exitCode;
        const char* says;
    } cases[] = {
        {{"get", "6"}, 1, "tarvik: no access to I/O ports 0x534-0x535: "},
        {{"store", file}, 1, "tarvik: no access to I/O ports 0x534-0x535: "},
        {{"trace"}, 2, "trace works on the virtual codec only (TARVIK_PORTS=virtual)"},
        {{"reset"}, 2, "reset works on the virtual codec only (TARVIK_PORTS=virtual)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Result result = RunTool(c.args, unset);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // store must get its registers before it creates the file. Otherwise a failed run would leave
    // an empty or partial file that looks like a saved mixer.
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing stored";
    EXPECT_EQ(VirtualTraceLastSeq(), 0u) << "the virtual chip was not reached";
}

// Through a port service that refuses, that never answers, or whose
// connection breaks for good: one line, exit code 1, within the reply's
// deadline (the test would hang on a wait without one). What the service
// says is told with its control bytes escaped.
TEST_F(ToolTest, AServiceThatFailsTheToolGivesOneLineAndExitCode1)
{
    const std::string path = scratch / "portd.sock";
    // The child is told to use hardware ports but is pointed at the fake service's socket, so its
    // port accesses are answered, or not, by the mode each row picks.
    const Env throughService = {{"TARVIK_PORTS", "hardware"}, {"TARVIK_PORTD_SOCKET", path}};
    // clang-format off
    const struct {
        const char* name;
        FakePortService::Mode mode;
        std::vector<std::string> args;
        // The backslash in the service's text is doubled, so that a backslash followed by a letter
        // in the message cannot be taken for an escape the tool made. One backslash is sent before
        // the e, two are printed, and the literal here spells those two as four.
        const char* says;
    } cases[] = {
        {"a refusal", FakePortService::Mode::Refuse, {"get", "6"},
         "port service: \\\\e\\x1b]0;PWNED\\x07\\x1b]52;c;SGVsbG8=\\x07\\n"},
        {"no answer", FakePortService::Mode::Stall, {"get", "6"}, "no answer in time"},
        {"no answer to a write", FakePortService::Mode::Stall, {"set", "6", "1"}, "no answer in time"},
        {"a broken connection", FakePortService::Mode::Drop, {"dump"}, "connection lost"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a service of its own that lives for one turn of the loop, so the next one
        // can take the same socket path. Only the refusal row looks for this text in the tool's
        // message.
        FakePortService service(path, c.mode, true, "\\e\x1b]0;PWNED\a\x1b]52;c;SGVsbG8=\a\n");
        const Result result = RunTool(c.args, throughService);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
        // The substring above shows that the escaped form is there; this shows that the raw byte
        // is not there as well, anywhere in stderr.
        EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << "no raw escape reaches the terminal";
    }
}

// The quoted argument holds an ESC and a BEL, a sequence that would set a terminal's title if
// printed as it is. The whole line is compared, so the prefix, the escapes and the closing hint
// are all fixed by this test.
TEST_F(ToolTest, ArgumentsQuotedInALineHaveTheirControlBytesEscaped)
{
    const Result result = RunTool({"frob\x1b]0;PWNED\a"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "tarvik-codec: unknown command 'frob\\x1b]0;PWNED\\x07'; see --help\n");
}

TEST_F(ToolTest, DumpDecodesTheTwelveRegisters)
{
    // The rows stand in the order in which dump prints the registers, because the expected lines
    // are gathered in this order and compared as one list. A row out of place fails even if its
    // text is right.
    const struct {
        std::uint8_t reg;
        // For I0, 0xe5 is 1110 0101: bits 7-6 are 3, the mix source, bit 5 turns the +20dB on, and
        // the low four bits give level 5, at 1.5 dB a step +7.5 dB. For I2, 0x9f has bit 7 for the
        // mute and level 31, counted down from +12 dB: 12 - 31 x 1.5 = -34.5 dB.
        std::uint8_t value;
        // I13 keeps its level in bits 7-2 and its switch in bit 0, where 1 means on: 0xfd is level
        // 63, on. I26 steps by 3 dB, so its level 15 is -45 dB; its bit 7 mutes the input, bit 6
        // mutes the output and bit 5 is the bypass, which makes 0x4f "input on, output muted,
        // bypass off".
        const char* line;
    } rows[] = {
        {0, 0xe5, "I0  ADC left   0xe5  source mix  level 5 (+7.5 dB)  +20dB on"},
        {1, 0x4f, "I1  ADC right  0x4f  source aux1  level 15 (+22.5 dB)  +20dB off"},
        {2, 0x9f, "I2  AUX1 left  0x9f  level 31 (-34.5 dB)  muted"},
        {3, 0x08, "I3  AUX1 right 0x08  level 8 (0.0 dB)  on"},
        {4, 0x00, "I4  AUX2 left  0x00  level 0 (+12.0 dB)  on"},
        {5, 0x87, "I5  AUX2 right 0x87  level 7 (+1.5 dB)  muted"},
        {6, 0x3f, "I6  DAC left   0x3f  level 63 (-94.5 dB)  on"},
        {7, 0xc1, "I7  DAC right  0xc1  level 1 (-1.5 dB)  muted"},
        {13, 0xfd, "I13 Loopback   0xfd  level 63 (-94.5 dB)  on"},
        {18, 0x89, "I18 Line left  0x89  level 9 (-1.5 dB)  muted"},
        {19, 0x60, "I19 Line right 0x60  level 0 (+12.0 dB)  on"},
        {26, 0x4f, "I26 Mono       0x4f  level 15 (-45.0 dB)  input on  output muted  bypass off"},
    };
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        VirtualCodecPoke(row.reg, row.value);
        expected.push_back(row.line);
    }
    const Result result = RunTool({"dump"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Lines(result.out), expected);
    // Thirteen registers at two operations each make 26. The twelve pokes above add nothing to the
    // count, so poking is a way to prepare the chip without disturbing what a test reads from the
    // trace.
    EXPECT_EQ(VirtualTraceLastSeq(), 26u) << "one index write and one data read each, I12's first";
}

// Each step runs the tool; the chip, mapped here too, shows its effect.
TEST_F(ToolTest, CommandsReachTheOneChip)
{
    // clang-format off
    const Step steps[] = {
        {{"set", "6", "0x3f"}, "", 6, 0x3f},
        {{"get", "6"}, "0x3f\n", 6, 0x3f},
        {{"set", "26", "37"}, "", 26, 0x25},
        {{"set", "25", "0x34"}, "", 25, 0xa0},  // read-only through the ports
        {{"poke", "25", "0x34"}, "", 25, 0x34},
        {{"mode", "1"}, "", 12, 0x8a},
        {{"set", "18", "0x55"}, "", 2, 0x55},   // index bit 4 ignored in MODE 1
        {{"get", "18"}, "0x55\n", 18, 0x00},
        {{"mode", "2"}, "", 12, 0xca},
        {{"set", "12", "0x00"}, "", 12, 0x8a},  // the tool may write I12; bit 6 only
        {{"reset"}, "", 6, 0x80},
        {{"get", "12"}, "0xca\n", 25, 0xa0},
    };
    // clang-format on
    for (const auto& step : steps) ExpectStep(step.args, step.prints, "", step.reg, step.holds);
}

// Where no codec of the family answers at the base, a command that reads or
// writes through the ports says so after its I12 read and goes no further;
// get and set go on with --force.
TEST_F(ToolTest, NothingIsReadOrWrittenWhereNoCodecAnswers)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        // The low four bits decide whether the chip belongs to the family: 0xca carries 0xa and is
        // accepted, 0x45 carries 5 and is not. The other rows keep 0xca to show that a good chip
        // at 0x534 does not help a command sent to another base.
        std::uint8_t identity;  // I12 as poked at 0x534
        const char* says;
    } cases[] = {
        {"get", {"--base", "e80", "get", "6"}, 0xca, "nothing answers at 0xe80"},
        {"set", {"--base", "e80", "set", "6", "0x11"}, 0xca, "nothing answers at 0xe80"},
        {"a level", {"--base", "e80", "level", "DAC", "-6dB"}, 0xca, "nothing answers at 0xe80"},
        {"a level read", {"--base", "e80", "level", "DAC"}, 0xca, "nothing answers at 0xe80"},
        {"a mute", {"--base", "0x530", "mute", "AUX1"}, 0xca, "nothing answers at 0x530"},
        {"a source", {"--base", "e80", "source", "left", "mic"}, 0xca, "nothing answers at 0xe80"},
        {"dump", {"--base", "e80", "dump"}, 0xca, "nothing answers at 0xe80"},
        {"another chip at the base", {"set", "6", "0x11"}, 0x45, "no CS4231-family codec at 0x534 (I12 0x45)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualCodecPoke(kRegMode, c.identity);
        // The number is taken afresh for each row, since the trace goes on counting from one run
        // of the tool to the next.
        const std::uint64_t before = VirtualTraceLastSeq();
        const Result result = RunTool(c.args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "tarvik-codec: " + std::string(c.says) + "\n");
        // Two operations are the index write that selects I12 and the data read after it. They are
        // counted even for the bases where no chip sits, so the trace also shows accesses that
        // miss the chip.
        EXPECT_EQ(VirtualTraceLastSeq(), before + 2) << "only the I12 read";
        EXPECT_EQ(VirtualCodecPeek(6), 0x80);
    }
    // The last row left another chip's identity in I12. It is put back so that the forced runs
    // differ from the ones above by their --force alone.
    VirtualCodecPoke(kRegMode, 0xca);
    const struct {
        std::vector<std::string> args;
        const char* prints;
        // The order of the rows matters: the first three go to an empty base and must find I6
        // still at 0x80, and only the last one writes to the real chip. The empty base reads as
        // 0xff, and a forced write there is lost without an error.
        std::uint8_t holds;  // I6 at 0x534
    } forced[] = {
        {{"--base", "e80", "get", "--force", "6"}, "0xff\n", 0x80},
        {{"--base", "e80", "get", "6", "--force"}, "0xff\n", 0x80},
        {{"--base", "e80", "set", "--force", "6", "0x11"}, "", 0x80},
        {{"set", "6", "--force", "0x11"}, "", 0x11},
    };
    for (const auto& step : forced) {
        const std::uint64_t before = VirtualTraceLastSeq();
        ExpectStep(step.args, step.prints, "", 6, step.holds);
        // One index write and one data access make two operations. Had --force only ignored the
        // answer instead of leaving out the question, there would be four.
        EXPECT_EQ(VirtualTraceLastSeq(), before + 2) << "no I12 read, only the access";
    }
}

// -q: a command that sets prints nothing; one that only reads still prints.
TEST_F(ToolTest, QuietSetsPrintNothing)
{
    // The steps build on each other. -12 dB is 8 steps of 1.5 dB, so I6 goes from 0x80 to 0x88
    // with its mute kept; unmute clears bit 7 and leaves 0x08. Later, level and source without a
    // value only read, so they print in spite of -q and leave the registers as they are.
    const Step steps[] = {
        {{"-q", "level", "DAC", "left", "-12dB"}, "", 6, 0x88},
        {{"-q", "unmute", "DAC"}, "", 6, 0x08},
        {{"--base", "534", "-q", "source", "right", "mic"}, "", 1, 0x80},
        {{"-q", "level", "DAC", "left"}, "DAC left -12.0 dB on\n", 6, 0x08},
        {{"-q", "source", "right"}, "ADC right source mic\n", 1, 0x80},
        {{"-q", "get", "6"}, "0x08\n", 6, 0x08},
    };
    for (const auto& step : steps) ExpectStep(step.args, step.prints, "", step.reg, step.holds);
}

// -s: one command a line, in order, the options before -s in front of each;
// the first line that fails ends the run with its status, its number said.
TEST_F(ToolTest, ScriptRunsEachLineUntilOneFails)
{
    // clang-format off
    const struct {
        const char* name;
        std::vector<std::string> args;
        // A std::string and not a char pointer, because one row holds a NUL byte. Its length of 11
        // is given by hand; a plain literal would end at the NUL and leave `set 6 1`, a good
        // command that would hide what the row is for.
        std::string input;
        int exitCode;
        const char* prints;
        // The tool's own message comes first and the line number after it. The status in the
        // second line is also the exit code of the whole run, so a caller can tell a bad line (2)
        // from one that failed at the ports (1).
        const char* says;
        std::uint8_t holds;  // I6 afterwards
    } cases[] = {
        {"every line", {"-s"}, "level DAC left -12dB\n\n  # a comment\n\tunmute DAC left\r\nget 6", 0,
         "DAC left -12.0 dB muted\nDAC left -12.0 dB on\n0x08\n", "", 0x08},
        {"options for every line", {"-q", "--base", "e80", "-s"}, "--base 534 level DAC left -12dB\nget 7\n", 1, "",
         "tarvik-codec: nothing answers at 0xe80\ntarvik-codec: line 2 failed (exit status 1)\n", 0x88},
        {"a bad line stops the rest", {"-s"}, "set 6 0x11\nget 32\nset 6 0x22\n", 2, "",
         "tarvik-codec: bad register '32' (0 to 31); see --help\ntarvik-codec: line 2 failed (exit status 2)\n", 0x11},
        {"a failing line stops the rest", {"-s"}, "set 6 0x11\n--base e80 get 6\nset 6 0x22\n", 1, "",
         "tarvik-codec: nothing answers at 0xe80\ntarvik-codec: line 2 failed (exit status 1)\n", 0x11},
        {"no nesting", {"-s"}, "-s\n", 2, "",
         "tarvik-codec: -s is not taken on a line; see --help\ntarvik-codec: line 1 failed (exit status 2)\n", 0x80},
        {"a NUL byte", {"-s"}, std::string("set 6 1\0 2\n", 11), 2, "",
         "tarvik-codec: a line holds a NUL byte; see --help\ntarvik-codec: line 1 failed (exit status 2)\n", 0x80},
        {"nothing to do", {"-s"}, "", 0, "", "", 0x80},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row's final value is worked out from I6 at 0x80, so the chip must not carry over
        // what the row before it wrote.
        VirtualCodecReset();
        // An empty script is still passed as an input, which gives the child an empty stdin. It
        // must not become nullopt, or -s would read the stdin of the test process itself.
        const Result result = RunTool(c.args, {}, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.prints);
        EXPECT_EQ(result.err, c.says);
        EXPECT_EQ(VirtualCodecPeek(6), c.holds);
    }
}

TEST_F(ToolTest, TraceShowsEachOperationWithItsCaller)
{
    const Result set = RunTool({"set", "6", "0x3f"});
    const Result get = RunTool({"get", "6"});
    // The trace command reads the log without going through the ports: the eight lines expected
    // below are all from the two runs before it.
    const Result trace = RunTool({"trace"});
    ASSERT_EQ(trace.exitCode, 0) << trace.err;

    // The process id is looked for twice in each line, as process and as thread, since the tool
    // does its port accesses on its first thread, whose id equals the process id.
    const std::string setPid = std::to_string(set.pid), getPid = std::to_string(get.pid);
    const std::vector<std::string> expected = {
        "1 T " + setPid + " " + setPid + " out 0x534 0x0c",  // each first asks I12 whether a codec answers
        "2 T " + setPid + " " + setPid + " in 0x535 0xca",  "3 T " + setPid + " " + setPid + " out 0x534 0x06",
        "4 T " + setPid + " " + setPid + " out 0x535 0x3f", "5 T " + getPid + " " + getPid + " out 0x534 0x0c",
        "6 T " + getPid + " " + getPid + " in 0x535 0xca",  "7 T " + getPid + " " + getPid + " out 0x534 0x06",
        "8 T " + getPid + " " + getPid + " in 0x535 0x3f",
    };
    // The time field varies; it only has to grow.
    std::vector<std::string> lines = Lines(trace.out);
    std::uint64_t previous = 0;
    for (std::string& line : lines) {
        // The time is the second field: in "5 1234 77 ..." start is 2 and end is 6. In a line
        // without a space the first find gives npos, which plus one wraps to 0; the second find
        // then fails too, and the assertion below stops before anything is cut out.
        const std::size_t start = line.find(' ') + 1, end = line.find(' ', start);
        ASSERT_NE(end, std::string::npos) << line;
        const std::uint64_t time = std::stoull(line.substr(start, end - start));
        // Equal times are allowed, as two operations may fall within one tick of the clock.
        EXPECT_GE(time, previous);
        previous = time;
        line.replace(start, end - start, "T");
    }
    EXPECT_EQ(lines, expected);

    const Result after = RunTool({"trace", "--after", "7"});
    ASSERT_EQ(Lines(after.out).size(), 1u) << after.out;
    // rfind with position 0 can only match at the start of the line. The number given to --after
    // is itself left out, so after 7 only operation 8 remains.
    EXPECT_EQ(Lines(after.out)[0].rfind("8 ", 0), 0u);
    // Past the last operation nothing is printed, up to the largest number.
    for (const char* past : {"0x8", "9", "18446744073709551615"}) {
        // The numbers go in as hex, as decimal and as the largest 64-bit value, 2^64 - 1. Adding
        // one to the last would wrap to 0 and could bring the whole trace back, so its empty
        // output matters most.
        const Result none = RunTool({"trace", "--after", past});
        EXPECT_EQ(none.exitCode, 0) << past;
        EXPECT_EQ(none.out, "") << past;
        EXPECT_EQ(none.err, "") << past;
    }
}

TEST_F(ToolTest, TraceFollowPrintsNewOperationsUntilInterrupted)
{
    RunTool({"set", "7", "0x22"});
    // Spawn is used directly because this command does not end by itself: RunTool would read its
    // output until the end and so wait forever.
    const Child follower = Spawn({"trace", "--follow"}, {});
    std::string seen;
    // Text gathers in `seen` over both calls, because one read may stop in the middle of a line or
    // bring more than was asked for. The result is false when the follower closes its output or
    // the read fails.
    const auto readUntil = [&](const std::string& text) {
        char buffer[4096];
        while (seen.find(text) == std::string::npos) {
            const ssize_t n = read(follower.out, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    // Seeing the old operation first proves that the follower is running before the next set
    // starts, so the second text must come from following and not from the first look at the
    // trace. It also shows that lines reach a pipe at once and not only at exit.
    EXPECT_TRUE(readUntil("out 0x535 0x22\n"));
    RunTool({"set", "6", "0x11"});
    EXPECT_TRUE(readUntil("out 0x535 0x11\n"));
    kill(follower.pid, SIGINT);
    int status = 0;
    waitpid(follower.pid, &status, 0);
    // The follower must die of the signal itself instead of catching it and exiting with a code,
    // so that whoever started it can see it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    // Finish would normally close these ends; this test does not call it, so it closes both pipes
    // itself.
    close(follower.out);
    close(follower.err);
    // Each of the two sets makes four operations: the index write and read for I12, then the index
    // write and the data write. Eight lines mean that nothing was lost or printed twice where the
    // old trace meets the new operations.
    EXPECT_EQ(Lines(seen).size(), 8u) << seen;
}

// The options before the command in getopt's forms too: --base=PORT, -q and
// -s together, and -- ending them; each line of -s is parsed afresh.
TEST_F(ToolTest, OptionsTakeGetoptsForms)
{
    // clang-format off
    const struct {
        const char* name;
        std::vector<std::string> args;
        // nullopt leaves the child the stdin it inherits, for commands that do not read it. Only
        // the -qs row brings a script; its second line sets a level and prints nothing because -q
        // holds for every line.
        std::optional<std::string> input;
        int exitCode;
        const char* prints;
        const char* says;
    } cases[] = {
        {"--base=PORT", {"--base=534", "get", "6"}, std::nullopt, 0, "0x80\n", ""},
        {"--base=PORT elsewhere", {"--base=e80", "get", "6"}, std::nullopt, 1, "",
         "tarvik-codec: nothing answers at 0xe80\n"},
        {"-- ends the options", {"-q", "--", "get", "6"}, std::nullopt, 0, "0x80\n", ""},
        {"-q and -s together", {"-qs"}, "set 6 0x11\nlevel DAC left -12dB\n--base=e80 get 6\n", 1, "",
         "tarvik-codec: nothing answers at 0xe80\ntarvik-codec: line 3 failed (exit status 1)\n"},
        {"an unknown option", {"-x", "get", "6"}, std::nullopt, 2, "", "tarvik-codec: unknown option '-x'; see --help\n"},
        {"an option after the command is its word", {"get", "6", "-q"}, std::nullopt, 2, "",
         "tarvik-codec: get takes I; see --help\n"},
        {"trace takes no --", {"trace", "--", "--follow"}, std::nullopt, 2, "",
         "tarvik-codec: unknown trace option '--'; see --help\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows that read I6 expect its reset value 0x80, and the -qs row writes to it. The
        // reset keeps the rows free to be moved or added to.
        VirtualCodecReset();
        const Result result = RunTool(c.args, {}, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.prints);
        EXPECT_EQ(result.err, c.says);
    }
}

// Both spellings must print to stdout and succeed, since help that was asked for is not an error.
// Only the commands' forms are looked for, so the text around them can be reworded.
TEST_F(ToolTest, HelpDescribesTheCommands)
{
    for (const char* option : {"--help", "-h"}) {
        const Result result = RunTool({option});
        EXPECT_EQ(result.exitCode, 0);
        for (const char* command : {"dump", "get [--force] I", "set [--force] I V", "-q", "-s", "level GROUP",
                                    "mute GROUP", "unmute GROUP", "source left|right", "store [FILE]", "restore [FILE]",
                                    "poke I V", "reset", "mode 1|2", "--follow", "--base"})
            EXPECT_NE(result.out.find(command), std::string::npos) << option << " " << command;
    }
}

TEST_F(ToolTest, VersionComesFromTheProject)
{
    const Result result = RunTool({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    // The version macro is joined to its neighbours as a string literal at compile time, so it has
    // to be defined with its quotes.
    EXPECT_EQ(result.out, "tarvik-codec " TARVIK_VERSION "\n");
    EXPECT_EQ(VirtualTraceLastSeq(), 0u);
}

// Each step runs the tool on the chip as the steps before left it; the
// register it changes is read back from the chip and from dump's line.
TEST_F(ToolTest, NamedControlsSetLevelsMutesAndSources)
{
    // clang-format off
    const struct {
        std::vector<std::string> args;
        const char* prints;
        // A level outside the range is not an error: it is set to the nearest end, the step still
        // exits with 0, and the note says so. +6dB for DAC ends at 0.0 dB. A bare number counts
        // register steps, so 40 for AUX1 ends at step 31, -34.5 dB.
        const char* notes;  // on stderr; "" for nothing
        std::uint8_t reg;
        // The other bits of the register must survive. -13 dB lies between steps 8 and 9 of 1.5 dB
        // and is nearer to 9, so I7 becomes 0x09. Mono's -9 dB is 3 steps of 3 dB and keeps the
        // mute and bypass bits, giving 0xa3. Loopback's step 1 sits above two lower bits, giving
        // 0x04, and its unmute sets bit 0 where the others clear bit 7.
        std::uint8_t holds;
        // The line is checked beside the raw byte so that the tool's setting and its decoding have
        // to agree; a mistake made the same way in both would still show in the byte.
        const char* dumpLine;
    } steps[] = {
        {{"level", "DAC", "left", "-12dB"}, "DAC left -12.0 dB muted\n", "", 6, 0x88,
         "I6  DAC left   0x88  level 8 (-12.0 dB)  muted"},
        {{"unmute", "DAC"}, "DAC left -12.0 dB on\nDAC right 0.0 dB on\n", "", 7, 0x00,
         "I7  DAC right  0x00  level 0 (0.0 dB)  on"},
        {{"level", "dac", "right", "-13dB"}, "DAC right -13.5 dB on\n", "", 7, 0x09,  // nearest step
         "I7  DAC right  0x09  level 9 (-13.5 dB)  on"},
        {{"level", "DAC", "left"}, "DAC left -12.0 dB on\n", "", 6, 0x08, "I6  DAC left   0x08  level 8 (-12.0 dB)  on"},
        {{"level", "DAC", "+6dB"}, "DAC left 0.0 dB on\nDAC right 0.0 dB on\n",
         "tarvik-codec: +6dB is outside DAC's range, 0.0 dB to -94.5 dB; set to 0.0 dB\n", 6, 0x00,
         "I6  DAC left   0x00  level 0 (0.0 dB)  on"},
        {{"level", "Line", "50%"}, "Line left -12.0 dB on\nLine right -12.0 dB on\n", "", 18, 0x10,
         "I18 Line left  0x10  level 16 (-12.0 dB)  on"},
        {{"level", "AUX1", "left", "40"}, "AUX1 left -34.5 dB muted\n",
         "tarvik-codec: 40 is outside AUX1's range, +12.0 dB to -34.5 dB; set to -34.5 dB\n", 2, 0x9F,
         "I2  AUX1 left  0x9f  level 31 (-34.5 dB)  muted"},
        {{"level", "ADC", "right", "100%"}, "ADC right +22.5 dB\n", "", 1, 0x0F,
         "I1  ADC right  0x0f  source line  level 15 (+22.5 dB)  +20dB off"},
        {{"source", "right", "mic"}, "ADC right source mic\n", "", 1, 0x8F,
         "I1  ADC right  0x8f  source mic  level 15 (+22.5 dB)  +20dB off"},
        {{"source", "right"}, "ADC right source mic\n", "", 1, 0x8F,
         "I1  ADC right  0x8f  source mic  level 15 (+22.5 dB)  +20dB off"},
        {{"level", "Mono", "-9dB"}, "Mono -9.0 dB muted\n", "", 26, 0xA3,
         "I26 Mono       0xa3  level 3 (-9.0 dB)  input muted  output on  bypass on"},
        {{"unmute", "Mono"}, "Mono -9.0 dB on\n", "", 26, 0x23,
         "I26 Mono       0x23  level 3 (-9.0 dB)  input on  output on  bypass on"},
        {{"level", "Loopback", "-1.5dB"}, "Loopback -1.5 dB off\n", "", 13, 0x04,
         "I13 Loopback   0x04  level 1 (-1.5 dB)  off"},
        {{"unmute", "Loopback"}, "Loopback -1.5 dB on\n", "", 13, 0x05, "I13 Loopback   0x05  level 1 (-1.5 dB)  on"},
        {{"mute", "Line", "right"}, "Line right -12.0 dB muted\n", "", 19, 0x90,
         "I19 Line right 0x90  level 16 (-12.0 dB)  muted"},
    };
    // clang-format on
    for (const auto& step : steps) {
        ExpectStep(step.args, step.prints, step.notes, step.reg, step.holds);
        const std::vector<std::string> dump = Lines(RunTool({"dump"}).out);
        // The second dump in the message runs only when the check fails. dump changes nothing, so
        // it shows the same state that was searched.
        EXPECT_NE(std::find(dump.begin(), dump.end(), step.dumpLine), dump.end()) << RunTool({"dump"}).out;
    }
}

// A set reads the register and writes it back changed, through the ports.
TEST_F(ToolTest, NamedControlsReachTheChipThroughThePorts)
{
    const Result set = RunTool({"level", "DAC", "right", "-3dB"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const Result trace = RunTool({"trace"});
    std::vector<std::string> operations;
    for (const std::string& line : Lines(trace.out)) {
        std::istringstream fields(line);
        std::string seq, time, pid, tid, direction, port, value;
        fields >> seq >> time >> pid >> tid >> direction >> port >> value;
        // Every operation must belong to the set, which also shows that the trace command added
        // none of its own.
        EXPECT_EQ(pid, std::to_string(set.pid));
        operations.push_back(direction + " " + port + " " + value);
    }
    // After the I12 question, I7 is selected and read as 0x80, then selected again and written. -3
    // dB is 2 steps, and with the mute bit kept the byte is 0x82. The index is written anew before
    // the data write instead of being relied on from the read.
    EXPECT_EQ(operations, (std::vector<std::string>{"out 0x534 0x0c", "in 0x535 0xca", "out 0x534 0x07",
                                                    "in 0x535 0x80", "out 0x534 0x07", "out 0x535 0x82"}));
}

// The virtual codec's ALSA plugin as the kernel's driver: "tarvik" as it
// takes a CS4231A, "tarvik-cmi8330" as it takes QEMU's chip (no Line, no Mono).
class DriverToolTest : public ToolTest {
protected:
    void SetUp() override
    {
        // The base's SetUp makes the chip the plugin works on. The config file is written
        // afterwards, which is early enough: ALSA reads it only when a tool is run, though the
        // variable already names its path.
        ToolTest::SetUp();
        std::ofstream(configPath) << "ctl.tarvik { type tarvik_virtual }\n"
                                     "ctl.tarvik-cmi8330 { type tarvik_virtual model cmi8330 }\n";
    }
    // The driver loads before the tool's work, as a kernel driver does at
    // boot: the plugin's first opener loads it.
    void LoadDriver() { ASSERT_EQ(RunTool({"probe"}).exitCode, 0); }

    // The path must be declared before the variable that uses it, as members are set up in order
    // of declaration. The scratch folder belongs to the base class, so it exists before this and
    // is removed after the variables are put back.
    const std::string configPath = scratch / "asound.conf";
    ScopedEnv config{"ALSA_CONFIG_PATH", configPath};
    ScopedEnv pluginFolder{"ALSA_PLUGIN_DIR", TARVIK_ALSA_PLUGIN_DIR};
};

// Through a driver without Line and Mono controls: whatever names those
// registers says why and exits 1, dump marks them, the rest goes through the
// driver; and no command reaches I18, I19 or I26, as the chip's trace shows.
TEST_F(DriverToolTest, RegistersWithoutAControlAreSaidAndNeverReached)
{
    constexpr const char* kNoControl =
        "the kernel's driver has no control for this register (CS4231 - CMI8330/C3D); while it is loaded only its "
        "controls reach the chip: unloading it gives the ports back, and stops its sound";
    // This line is expected on stderr in every row, also in those that succeed: the tool says that
    // it goes through the driver before it does its work.
    const std::string way =
        "tarvik: the kernel's driver holds 0x534 (CS4231 - CMI8330/C3D at 0x534 (Tarvik's "
        "virtual codec)): through its mixer controls (ALSA tarvik-cmi8330)\n";
    // The register's line, then its fields' lines from the driver's map.
    const auto no = [&](const char* what, const char* reg, std::initializer_list<const char*> fields) {
        // A group command that covers both sides is refused at its first register: for Line the
        // message lists I18's fields and says nothing of I19, which is named only when the right
        // side alone is asked for.
        std::string said = "tarvik-codec: " + std::string(what) + ": " + kNoControl + "\n";
        for (const char* field : fields)
            said += "tarvik-codec: " + std::string(field) + ": " + reg +
                    " on the AD1848 class: the driver adds no control for it (the library adds B0-B10 only on this "
                    "class)\n";
        return said;
    };
    // clang-format off
    const struct {
        std::vector<std::string> args;
        // With "hardware" the tool finds that the driver holds the base and turns to its controls,
        // so those rows give the same messages as "alsa".
        const char* ports;
        int exitCode;
        // The last row depends on the ones before it: dump's 0x88 in I6 and I7 is what the DAC row
        // set, -12 dB with the driver's mute kept. The other values are those the driver loaded.
        std::string prints;
        std::string says;
    } cases[] = {
        {{"level", "Line", "-6dB"}, "alsa", 1, "", way + no("Line", "I18", {"Line left level", "Line left on"})},
        {{"level", "Line", "right"}, "alsa", 1, "",
         way + no("Line right", "I19", {"Line right level", "Line right on"})},
        {{"mute", "Mono"}, "alsa", 1, "",
         way + no("Mono", "I26", {"Mono level", "Mono bypass", "Mono output mute", "Mono on"})},
        {{"get", "18"}, "alsa", 1, "", way + no("I18", "I18", {"Line left level", "Line left on"})},
        {{"set", "26", "0"}, "alsa", 1, "",
         way + no("I26", "I26", {"Mono level", "Mono bypass", "Mono output mute", "Mono on"})},
        {{"level", "Line", "-6dB"}, "hardware", 1, "", way + no("Line", "I18", {"Line left level", "Line left on"})},
        {{"level", "DAC", "-12dB"}, "hardware", 0, "DAC left -12.0 dB muted\nDAC right -12.0 dB muted\n", way},
        {{"dump"}, "alsa", 0,
         "I0  ADC left   0x00  source line  level 0 (0.0 dB)  +20dB off\n"
         "I1  ADC right  0x00  source line  level 0 (0.0 dB)  +20dB off\n"
         "I2  AUX1 left  0x9f  level 31 (-34.5 dB)  muted\n"
         "I3  AUX1 right 0x9f  level 31 (-34.5 dB)  muted\n"
         "I4  AUX2 left  0x9f  level 31 (-34.5 dB)  muted\n"
         "I5  AUX2 right 0x9f  level 31 (-34.5 dB)  muted\n"
         "I6  DAC left   0x88  level 8 (-12.0 dB)  muted\n"
         "I7  DAC right  0x88  level 8 (-12.0 dB)  muted\n"
         "I13 Loopback   0xfc  level 63 (-94.5 dB)  off\n"
         "I18 Line left  --    " + std::string(kNoControl) + "\n"
         "I19 Line right --    " + std::string(kNoControl) + "\n"
         "I26 Mono       --    " + std::string(kNoControl) + "\n", way},
    };
    // clang-format on
    ScopedEnv named("TARVIK_ALSA_CONTROL", "tarvik-cmi8330");
    LoadDriver();  // its image: every output muted
    // Taken after the driver has loaded, so whatever loading does to the chip is left out and only
    // the commands below are judged.
    const std::uint64_t before = VirtualTraceLastSeq();
    for (const auto& c : cases) {
        std::string shown = c.ports;
        for (const std::string& arg : c.args) shown += " " + arg;
        SCOPED_TRACE(shown);
        const Result result = RunTool(c.args, {{"TARVIK_PORTS", c.ports}});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, c.prints);
        EXPECT_EQ(result.err, c.says);
    }
    int indexWrites = 0;
    for (const TraceEntry& entry : TraceAfter(before)) {
        // The index port is the even one of the pair (0x534) and the data port the odd one
        // (0x535). Only index writes say which register is meant, so reads and data accesses are
        // passed over.
        if (!entry.isWrite || (entry.port & 1)) continue;
        ++indexWrites;
        // The low five bits are the register number, 0 to 31. The bits above them are not part of
        // it and would make a forbidden register slip past the comparison.
        const unsigned reg = entry.value & 0x1f;
        EXPECT_TRUE(reg != kRegLineLeft && reg != kRegLineRight && reg != kRegMono) << "I" << reg << " was reached";
    }
    // Without this the loop could pass by having looked at nothing, for instance if the driver's
    // accesses no longer showed up in the trace.
    EXPECT_GT(indexWrites, 0) << "the driver's sets reached the chip";
}

// probe: the ALSA devices and the usual bases, on the virtual codec, with the
// ALSA plugin as the driver where a case names it.
using ProbeTest = DriverToolTest;

// A strip's field and what serves it: a control as "`NAME` #INDEX SIDE", or a reason.
struct StripLine {
    const char* field;  // "DAC left level"
    // A null pointer means that the driver has no control for the field; Strips then prints the
    // reason in place of a name.
    const char* serves;
    unsigned reg;
};
constexpr const char* kNotOnAd1848 = "the driver adds no control for it (the library adds B0-B10 only on this class)";
// clang-format off
constexpr StripLine kCommonStrips[] = {
    {"ADC left source", "`Capture Source` #0 left", 0},      {"ADC left level", "`Capture Volume` #0 left", 0},
    {"ADC left +20dB", "`Mic Boost (+20dB)` #0 left", 0},    {"ADC right source", "`Capture Source` #0 right", 1},
    {"ADC right level", "`Capture Volume` #0 right", 1},     {"ADC right +20dB", "`Mic Boost (+20dB)` #0 right", 1},
    {"AUX1 left level", "`Aux Playback Volume` #0 left", 2}, {"AUX1 left on", "`Aux Playback Switch` #0 left", 2},
    {"AUX1 right level", "`Aux Playback Volume` #0 right", 3}, {"AUX1 right on", "`Aux Playback Switch` #0 right", 3},
    {"AUX2 left level", "`Aux Playback Volume` #1 left", 4}, {"AUX2 left on", "`Aux Playback Switch` #1 left", 4},
    {"AUX2 right level", "`Aux Playback Volume` #1 right", 5}, {"AUX2 right on", "`Aux Playback Switch` #1 right", 5},
    {"DAC left level", "`PCM Playback Volume` #0 left", 6},  {"DAC left on", "`PCM Playback Switch` #0 left", 6},
    {"DAC right level", "`PCM Playback Volume` #0 right", 7}, {"DAC right on", "`PCM Playback Switch` #0 right", 7},
    {"Loopback level", "`Loopback Capture Volume` #0 mono", 13}, {"Loopback on", "`Loopback Capture Switch` #0 mono", 13},
};
// clang-format on
const std::vector<StripLine> kBaseSetStrips = [] {
    std::vector<StripLine> lines(std::begin(kCommonStrips), std::end(kCommonStrips));
    // The order is that of the printed report, by register and then by field, so these go after
    // the common strips. With the 20 common ones they make the 28 fields of the twelve registers.
    lines.insert(lines.end(), {{"Line left level", "`Line Playback Volume` #0 left", 18},
                               {"Line left on", "`Line Playback Switch` #0 left", 18},
                               {"Line right level", "`Line Playback Volume` #0 right", 19},
                               {"Line right on", "`Line Playback Switch` #0 right", 19},
                               {"Mono level", "`Beep Playback Volume` #0 mono", 26},
                               {"Mono bypass", "`Beep Bypass Playback Switch` #0 mono", 26},
                               {"Mono output mute", "`Mono Output Playback Switch` #0 mono", 26},
                               {"Mono on", "`Beep Playback Switch` #0 mono", 26}});
    return lines;
}();
const std::vector<StripLine> kAd1848ClassStrips = [] {
    std::vector<StripLine> lines(std::begin(kCommonStrips), std::end(kCommonStrips));
    // The first element spells out std::pair because the list's type is worked out from it; the
    // others can then be plain braces. The names are string literals, so the pointers kept in the
    // strips stay good after the list is gone.
    for (const auto& [field, reg] : {std::pair{"Line left level", 18u},
                                     {"Line left on", 18u},
                                     {"Line right level", 19u},
                                     {"Line right on", 19u},
                                     {"Mono level", 26u},
                                     {"Mono bypass", 26u},
                                     {"Mono output mute", 26u},
                                     {"Mono on", 26u}})
        lines.push_back({field, nullptr, reg});
    return lines;
}();

// Builds the strip part of probe's report, one indented line for each field. For DAC left level
// that is "`PCM Playback Volume` #0 left (the driver's name for I6)"; a field without a control
// gets "none" with its register and the reason.
std::string Strips(const std::vector<StripLine>& lines)
{
    std::string text;
    for (const StripLine& line : lines) {
        const std::string reg = "I" + std::to_string(line.reg);
        text += std::string("  ") + line.field + ": " +
                (line.serves ? std::string(line.serves) + " (the driver's name for " + reg + ")"
                             : "none (" + reg + " on the AD1848 class: " + kNotOnAd1848 + ")") +
                "\n";
    }
    return text;
}

TEST_F(ProbeTest, ListsWhatAnswersAndWritesNoRegister)
{
    constexpr const char* kOthersSilent =
        "  0x604: nothing answers\n  0xe80: nothing answers\n  0xf40: nothing answers\n";
    // clang-format off
    const struct {
        const char* name;
        // "none" is not defined in the fixture's ALSA config, so opening it fails with the message
        // the rows expect. That gives the cases without a driver, in which probe reads the ports
        // of 0x534 itself.
        const char* device;
        std::vector<std::string> args;
        Env env;
        // Changes the chip after its reset, so that one row can show another identity, mode or
        // version. In MODE 1 index bit 4 is dropped and asking for I25 would reach I9 (25 - 16),
        // which is why the report gives no version there.
        std::function<void()> prepare;
        // Only the row in which neither a card nor a port shows a codec of the family ends with 1.
        // A card that holds the base counts as found, though its ports are not read.
        int exitCode;
        std::string prints;
    } cases[] = {
        {"the codec alone", "none", {"probe"}, {}, [] {}, 0,
         "ALSA none: cannot be opened: Invalid CTL none\nALSA: no card of the CS4231 family\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: I12 0xca: CS4231 family, MODE 2; I25 0xa0: CS4231A\n" + std::string(kOthersSilent)},
        {"a driver at its base", "tarvik", {"probe"}, {}, [] {}, 0,
         "ALSA tarvik at 0x534: CS4231A at 0x534 (Tarvik's virtual codec)\n"
         "  driver CS4231 (snd-cs4231), chip CS4231A, codec base from the long name, map: the base set\n"
         "  controls for I0 I1 I2 I3 I4 I5 I6 I7 I13 I18 I19 I26\n" + Strips(kBaseSetStrips) + "ports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: held by the kernel's driver (ALSA tarvik); not read\n" + std::string(kOthersSilent)},
        {"a driver without Line and Mono", "tarvik-cmi8330", {"probe"}, {}, [] {}, 0,
         "ALSA tarvik-cmi8330 at 0x534: CMI8330/C3D at 0x534 (Tarvik's virtual codec)\n"
         "  driver CS4231 (snd-cs4231), chip CMI8330/C3D, codec base from the long name, map: the AD1848 class\n"
         "  controls for I0 I1 I2 I3 I4 I5 I6 I7 I13; none for I18 I19 I26\n" + Strips(kAd1848ClassStrips) +
         "ports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: held by the kernel's driver (ALSA tarvik-cmi8330); not read\n" + std::string(kOthersSilent)},
        {"through the driver's controls", "tarvik-cmi8330", {"probe"}, {{"TARVIK_PORTS", "alsa"}}, [] {}, 0,
         "ALSA tarvik-cmi8330 at 0x534: CMI8330/C3D at 0x534 (Tarvik's virtual codec)\n"
         "  driver CS4231 (snd-cs4231), chip CMI8330/C3D, codec base from the long name, map: the AD1848 class\n"
         "  controls for I0 I1 I2 I3 I4 I5 I6 I7 I13; none for I18 I19 I26\n" + Strips(kAd1848ClassStrips) +
         "ports through the kernel's driver:\n  0x530: no ALSA card sits at 0x530\n"
         "  0x534: held by the kernel's driver (ALSA tarvik-cmi8330); not read\n  0x604: no ALSA card sits at 0x604\n"
         "  0xe80: no ALSA card sits at 0xe80\n  0xf40: no ALSA card sits at 0xf40\n"},
        {"MODE 1", "none", {"probe"}, {}, [] { VirtualCodecSetMode(1); }, 0,
         "ALSA none: cannot be opened: Invalid CTL none\nALSA: no card of the CS4231 family\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: I12 0x8a: CS4231 family, MODE 1 (I25 is reached in MODE 2 only)\n" + std::string(kOthersSilent)},
        {"no codec's identity", "none", {"probe"}, {}, [] { VirtualCodecPoke(kRegMode, 0x45); }, 1,
         "ALSA none: cannot be opened: Invalid CTL none\nALSA: no card of the CS4231 family\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: I12 0x45: no CS4231-family codec (identity bits 0x5)\n" + std::string(kOthersSilent)},
        {"a CS4231 before the A", "none", {"probe"}, {}, [] { VirtualCodecPoke(kRegVersion, 0x80); }, 0,
         "ALSA none: cannot be opened: Invalid CTL none\nALSA: no card of the CS4231 family\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: I12 0xca: CS4231 family, MODE 2; I25 0x80: CS4231\n" + std::string(kOthersSilent)},
        {"a version no driver knows", "none", {"probe"}, {}, [] { VirtualCodecPoke(kRegVersion, 0x55); }, 0,
         "ALSA none: cannot be opened: Invalid CTL none\nALSA: no card of the CS4231 family\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: I12 0xca: CS4231 family, MODE 2; I25 0x55: a version the kernel's driver "
         "does not know\n" + std::string(kOthersSilent)},
        {"another base given", "none", {"--base", "388", "probe"}, {{"TARVIK_VIRTUAL_BASE", "388"}}, [] {}, 0,
         "ALSA none: cannot be opened: Invalid CTL none\nALSA: no card of the CS4231 family\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: nothing answers\n" + std::string(kOthersSilent) +
         "  0x388: I12 0xca: CS4231 family, MODE 2; I25 0xa0: CS4231A\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualCodecReset();
        // This has to be set before the driver is loaded, as both that run and the probe itself
        // take the device's name from it.
        ScopedEnv named("TARVIK_ALSA_CONTROL", c.device);
        if (std::string(c.device) != "none") LoadDriver();
        c.prepare();
        // Loading the driver is kept out of the check, since it may well write registers; what is
        // judged is the one probe that follows.
        const std::uint64_t before = VirtualTraceLastSeq();
        const Result result = RunTool(c.args, c.env);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, c.prints);
        EXPECT_EQ(result.err, "");
        // Writes to the even index port are allowed, as a register cannot be read without
        // selecting it. Only a write to the odd data port would change one.
        for (const TraceEntry& entry : TraceAfter(before))
            EXPECT_FALSE(entry.isWrite && (entry.port & 1)) << "a data write to 0x" << std::hex << entry.port;
    }
}

// controls: the open card's map in its fixed form, one line per field; no
// card at the base is an error.
TEST_F(ProbeTest, ControlsPrintsTheMapInUseFieldByField)
{
    ScopedEnv named("TARVIK_ALSA_CONTROL", "tarvik-cmi8330");
    LoadDriver();
    Result result = RunTool({"controls"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    // Asserted and not just expected, because the lines below are picked by number and a shorter
    // list would be read past its end.
    ASSERT_EQ(lines.size(), 28u) << result.out;  // the fields of the twelve registers
    const char* none =
        "none I26 on the AD1848 class: the driver adds no control for it (the library adds B0-B10 only "
        "on this class)";
    // A line gives the register, the bits of the field, the control's name, its index and its
    // side. The sources take two bits, 6-7, and the switches one.
    EXPECT_EQ(lines[0], "I0 6-7 \"Capture Source\" 0 left");
    EXPECT_EQ(lines[2], "I0 5 \"Mic Boost (+20dB)\" 0 left");
    EXPECT_EQ(lines[10], "I4 0-4 \"Aux Playback Volume\" 1 left");
    EXPECT_EQ(lines[19], "I13 0 \"Loopback Capture Switch\" 0 mono");
    // Twenty common fields come first (0 to 19), then four for Line (20 to 23); Mono starts at 24
    // with its level and bypass, so its output mute in bit 6 is number 26.
    EXPECT_EQ(lines[26], std::string("I26 6 ") + none);
    EXPECT_EQ(result.err, "");

    // The driver is still loaded, at 0x534. Asking for 530 must not fall back to that card: the
    // command fails and tells where the card sits.
    result = RunTool({"--base", "530", "controls"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "tarvik-codec: no ALSA card sits at 0x530: tarvik-cmi8330 (CMI8330/C3D at 0x534 (Tarvik's "
              "virtual codec)) sits at 0x534\n");
}

// A card /proc/asound/cards lists that cannot be opened: probe shows it,
// says why, and leaves its base alone.
TEST_F(ProbeTest, ACardThatCannotBeOpenedIsShownWithWhy)
{
    SystemFixture system(scratch / "root");
    system.AddCard(0, "CS4231", "CMI8330/C3D", "CMI8330/C3D at 0x534, irq 7, dma 3", "snd_cs4231", "cs4231");
    // Without a named control the tool goes through the cards that the system lists, which here is
    // the one card added above.
    ScopedEnv everyCard("TARVIK_ALSA_CONTROL", std::nullopt);
    const std::uint64_t before = VirtualTraceLastSeq();
    const Result result = RunTool({"probe"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_GE(lines.size(), 5u) << result.out;
    EXPECT_EQ(lines[0], "ALSA hw:0 at 0x534: CMI8330/C3D at 0x534, irq 7, dma 3");
    EXPECT_EQ(lines[1],
              "  driver CS4231 (snd-cs4231), chip CMI8330/C3D, codec base from the long name, map: the AD1848 class");
    // Only the start is compared, because the reason after it comes from the attempt to open the
    // card and may differ between systems.
    EXPECT_EQ(lines[2].rfind("  cannot be opened: ", 0), 0u) << lines[2];
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  0x534: held by the kernel's driver (ALSA hw:0); not read"),
              lines.end())
        << result.out;
    EXPECT_EQ(result.err, "");
    // Stricter than the check on data writes in the probe test above: neither port of the pair may
    // be touched, not even to select a register. A card that is listed holds its base even when it
    // cannot be opened.
    for (const TraceEntry& entry : TraceAfter(before))
        EXPECT_FALSE(entry.port == kBase || entry.port == kBase + 1) << "0x534 was reached";
}

}  // namespace
