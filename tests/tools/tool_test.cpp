// tarvik-codec, run as a program of its own on a chip file of the test's.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <sstream>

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
    const Result result = RunTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, prints);
    EXPECT_EQ(result.err, notes);
    EXPECT_EQ(VirtualCodecPeek(reg), holds);
}

TEST_F(ToolTest, BadArgumentsGiveOneLineAndExitCode2)
{
    const struct {
        std::vector<std::string> args;
        const char* says;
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
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += " [" + arg + "]";
        SCOPED_TRACE(shown);
        const Result result = RunTool(c.args, c.env);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    }
    EXPECT_EQ(VirtualTraceLastSeq(), 0u) << "no port was touched";
    EXPECT_EQ(VirtualCodecPeek(6), 0x80);
}

TEST_F(ToolTest, RunTimeFailuresExitWithCode1)
{
    std::ofstream(scratch / "short.state") << "not a chip";
    // clang-format off
    const struct {
        const char* name;
        std::vector<std::string> args;
        Env env;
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
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    std::ifstream in(scratch / "short.state");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a chip") << "left as it was";
}

TEST_F(ToolTest, HardwareWithoutAccessExitsWithCode1)
{
    if (MayUseIoPorts()) GTEST_SKIP() << "this process may use I/O ports; the test would touch real ones";
    const Result result = RunTool({"get", "6"}, {{"TARVIK_PORTS", "hardware"}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("tarvik: no access to I/O ports 0x534-0x535: "), std::string::npos) << result.err;
}

// Through a port service that refuses, that never answers, or whose
// connection breaks for good: one line, exit code 1, within the reply's
// deadline (the test would hang on a wait without one). What the service
// says is told with its control bytes escaped.
TEST_F(ToolTest, AServiceThatFailsTheToolGivesOneLineAndExitCode1)
{
    const std::string path = scratch / "portd.sock";
    const Env throughService = {{"TARVIK_PORTS", "hardware"}, {"TARVIK_PORTD_SOCKET", path}};
    // clang-format off
    const struct {
        const char* name;
        FakePortService::Mode mode;
        std::vector<std::string> args;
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
        FakePortService service(path, c.mode, true, "\\e\x1b]0;PWNED\a\x1b]52;c;SGVsbG8=\a\n");
        const Result result = RunTool(c.args, throughService);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
        EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << "no raw escape reaches the terminal";
    }
}

TEST_F(ToolTest, ArgumentsQuotedInALineHaveTheirControlBytesEscaped)
{
    const Result result = RunTool({"frob\x1b]0;PWNED\a"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "tarvik-codec: unknown command 'frob\\x1b]0;PWNED\\x07'; see --help\n");
}

TEST_F(ToolTest, DumpDecodesTheTwelveRegisters)
{
    const struct {
        std::uint8_t reg;
        std::uint8_t value;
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
    EXPECT_EQ(VirtualTraceLastSeq(), 24u) << "one index write and one data read each";
}

// Each step runs the tool; the chip, mapped here too, shows its effect.
TEST_F(ToolTest, CommandsReachTheOneChip)
{
    // clang-format off
    const struct {
        std::vector<std::string> args;
        const char* prints;
        std::uint8_t reg;
        std::uint8_t holds;
    } steps[] = {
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
        {{"--base", "530", "set", "7", "0"}, "", 7, 0x80},  // nothing answers there
        {{"--base", "0x530", "get", "7"}, "0xff\n", 7, 0x80},
    };
    // clang-format on
    for (const auto& step : steps) ExpectStep(step.args, step.prints, "", step.reg, step.holds);
}

TEST_F(ToolTest, TraceShowsEachOperationWithItsCaller)
{
    const Result set = RunTool({"set", "6", "0x3f"});
    const Result get = RunTool({"get", "6"});
    const Result trace = RunTool({"trace"});
    ASSERT_EQ(trace.exitCode, 0) << trace.err;

    const std::string setPid = std::to_string(set.pid), getPid = std::to_string(get.pid);
    const std::vector<std::string> expected = {
        "1 T " + setPid + " " + setPid + " out 0x534 0x06",
        "2 T " + setPid + " " + setPid + " out 0x535 0x3f",
        "3 T " + getPid + " " + getPid + " out 0x534 0x06",
        "4 T " + getPid + " " + getPid + " in 0x535 0x3f",
    };
    // The time field varies; it only has to grow.
    std::vector<std::string> lines = Lines(trace.out);
    std::uint64_t previous = 0;
    for (std::string& line : lines) {
        const std::size_t start = line.find(' ') + 1, end = line.find(' ', start);
        ASSERT_NE(end, std::string::npos) << line;
        const std::uint64_t time = std::stoull(line.substr(start, end - start));
        EXPECT_GE(time, previous);
        previous = time;
        line.replace(start, end - start, "T");
    }
    EXPECT_EQ(lines, expected);

    const Result after = RunTool({"trace", "--after", "3"});
    ASSERT_EQ(Lines(after.out).size(), 1u) << after.out;
    EXPECT_EQ(Lines(after.out)[0].rfind("4 ", 0), 0u);
    // Past the last operation nothing is printed, up to the largest number.
    for (const char* past : {"0x4", "5", "18446744073709551615"}) {
        const Result none = RunTool({"trace", "--after", past});
        EXPECT_EQ(none.exitCode, 0) << past;
        EXPECT_EQ(none.out, "") << past;
        EXPECT_EQ(none.err, "") << past;
    }
}

TEST_F(ToolTest, TraceFollowPrintsNewOperationsUntilInterrupted)
{
    RunTool({"set", "7", "0x22"});
    const Child follower = Spawn({"trace", "--follow"}, {});
    std::string seen;
    const auto readUntil = [&](const std::string& text) {
        char buffer[4096];
        while (seen.find(text) == std::string::npos) {
            const ssize_t n = read(follower.out, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    EXPECT_TRUE(readUntil("out 0x535 0x22\n"));
    RunTool({"set", "6", "0x11"});
    EXPECT_TRUE(readUntil("out 0x535 0x11\n"));
    kill(follower.pid, SIGINT);
    int status = 0;
    waitpid(follower.pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    close(follower.out);
    close(follower.err);
    EXPECT_EQ(Lines(seen).size(), 4u) << seen;
}

TEST_F(ToolTest, HelpDescribesTheCommands)
{
    for (const char* option : {"--help", "-h"}) {
        const Result result = RunTool({option});
        EXPECT_EQ(result.exitCode, 0);
        for (const char* command : {"dump", "get I", "set I V", "level GROUP", "mute GROUP", "unmute GROUP",
                                    "source left|right", "store [FILE]", "restore [FILE]", "poke I V", "reset", "mode 1|2",
                                    "--follow", "--base"})
            EXPECT_NE(result.out.find(command), std::string::npos) << option << " " << command;
    }
}

TEST_F(ToolTest, VersionComesFromTheProject)
{
    const Result result = RunTool({"--version"});
    EXPECT_EQ(result.exitCode, 0);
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
        const char* notes;  // on stderr; "" for nothing
        std::uint8_t reg;
        std::uint8_t holds;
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
        EXPECT_EQ(pid, std::to_string(set.pid));
        operations.push_back(direction + " " + port + " " + value);
    }
    EXPECT_EQ(operations, (std::vector<std::string>{"out 0x534 0x07", "in 0x535 0x80", "out 0x534 0x07",
                                                     "out 0x535 0x82"}));
}

// The virtual codec's ALSA plugin as the kernel's driver: "tarvik" as it
// takes a CS4231A, "tarvik-cmi8330" as it takes QEMU's chip (no Line, no Mono).
class DriverToolTest : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        std::ofstream(configPath) << "ctl.tarvik { type tarvik_virtual }\n"
                                     "ctl.tarvik-cmi8330 { type tarvik_virtual model cmi8330 }\n";
    }
    // The driver loads before the tool's work, as a kernel driver does at
    // boot: the plugin's first opener loads it.
    void LoadDriver() { ASSERT_EQ(RunTool({"probe"}).exitCode, 0); }

    const std::string configPath = scratch / "asound.conf";
    ScopedEnv config{"ALSA_CONFIG_PATH", configPath};
    ScopedEnv pluginFolder{"ALSA_PLUGIN_DIR", TARVIK_ALSA_PLUGIN_DIR};
};

// Through a driver without Line and Mono controls: whatever names those
// registers says why and exits 1, dump marks them, the rest goes through the
// driver; and no command reaches I18, I19 or I26, as the chip's trace shows.
TEST_F(DriverToolTest, RegistersWithoutAControlAreSaidAndNeverReached)
{
    constexpr const char* kNoControl = "the kernel's driver has no control for this register (CS4231 - CMI8330/C3D)";
    const std::string way = "tarvik: the kernel's driver holds 0x534 (CS4231 - CMI8330/C3D at 0x534 (Tarvik's "
                            "virtual codec)): through its mixer controls (ALSA tarvik-cmi8330)\n";
    const auto no = [&](const char* what) { return "tarvik-codec: " + std::string(what) + ": " + kNoControl + "\n"; };
    // clang-format off
    const struct {
        std::vector<std::string> args;
        const char* ports;
        int exitCode;
        std::string prints;
        std::string says;
    } cases[] = {
        {{"level", "Line", "-6dB"}, "alsa", 1, "", no("Line")},
        {{"level", "Line", "right"}, "alsa", 1, "", no("Line right")},
        {{"mute", "Mono"}, "alsa", 1, "", no("Mono")},
        {{"get", "18"}, "alsa", 1, "", no("I18")},
        {{"set", "26", "0"}, "alsa", 1, "", no("I26")},
        {{"level", "Line", "-6dB"}, "hardware", 1, "", way + no("Line")},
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
         "I26 Mono       --    " + std::string(kNoControl) + "\n", ""},
    };
    // clang-format on
    ScopedEnv named("TARVIK_ALSA_CONTROL", "tarvik-cmi8330");
    LoadDriver();  // its image: every output muted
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
        if (!entry.isWrite || (entry.port & 1)) continue;
        ++indexWrites;
        const unsigned reg = entry.value & 0x1f;
        EXPECT_TRUE(reg != kRegLineLeft && reg != kRegLineRight && reg != kRegMono) << "I" << reg << " was reached";
    }
    EXPECT_GT(indexWrites, 0) << "the driver's sets reached the chip";
}

// store and restore through a driver without Line and Mono controls: the
// registers it has controls for go through it; the three others are said,
// their keys left as the file has them, and never reached.
TEST_F(DriverToolTest, StoreAndRestoreLeaveRegistersWithoutAControlAsTheFileHasThem)
{
    constexpr const char* kNoControl = "the kernel's driver has no control for this register (CS4231 - CMI8330/C3D)";
    const std::string file = scratch / "mixer.state";
    const Env throughDriver = {{"TARVIK_PORTS", "alsa"}};
    ScopedEnv named("TARVIK_ALSA_CONTROL", "tarvik-cmi8330");
    LoadDriver();
    const std::uint64_t before = VirtualTraceLastSeq();

    std::ofstream(file) << "[Tarvik]\nBasePort=534\nLineLeft=11\nMono=22\n";
    Result result = RunTool({"store", file}, throughDriver);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err, "tarvik-codec: not stored: I18 I19 I26: " + std::string(kNoControl) + "; their keys in " +
                              file + " are left as they were\n");
    std::ifstream stored(file);
    const std::string text{std::istreambuf_iterator<char>(stored), {}};
    EXPECT_NE(text.find("LineLeft=11\nMono=22\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("LineRight"), std::string::npos) << text;
    for (const auto& [key, reg] : {std::pair<const char*, std::uint8_t>{"DACLeft", 6}, {"ADCRight", 1}, {"AUX2Left", 4}, {"Loopback", 13}}) {
        char line[32];
        std::snprintf(line, sizeof line, "\n%s=%x\n", key, VirtualCodecPeek(reg));
        EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
    }

    std::ofstream(file) << "[Tarvik]\nBasePort=534\nDACLeft=5\nDACRight=6\nLineLeft=11\nLineRight=11\nMono=22\n";
    result = RunTool({"restore", file}, throughDriver);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err, "tarvik-codec: " + file + " has no ADCLeft (I0), ADCRight (I1), AUX1Left (I2), AUX1Right "
                          "(I3), AUX2Left (I4), AUX2Right (I5), Loopback (I13): not written\n"
                          "tarvik-codec: not restored: I18 I19 I26: " + std::string(kNoControl) + "\n");
    EXPECT_EQ(VirtualCodecPeek(6), 0x05);
    EXPECT_EQ(VirtualCodecPeek(7), 0x06);
    for (const TraceEntry& entry : TraceAfter(before)) {
        if (!entry.isWrite || (entry.port & 1)) continue;
        const unsigned reg = entry.value & 0x1f;
        EXPECT_TRUE(reg != kRegLineLeft && reg != kRegLineRight && reg != kRegMono) << "I" << reg << " was reached";
    }
}

// probe: the ALSA devices and the usual bases, on the virtual codec, with the
// ALSA plugin as the driver where a case names it.
using ProbeTest = DriverToolTest;

TEST_F(ProbeTest, ListsWhatAnswersAndWritesNoRegister)
{
    constexpr const char* kOthersSilent = "  0x604: nothing answers\n  0xe80: nothing answers\n  0xf40: nothing answers\n";
    // clang-format off
    const struct {
        const char* name;
        const char* device;
        std::vector<std::string> args;
        Env env;
        std::function<void()> prepare;
        int exitCode;
        std::string prints;
    } cases[] = {
        {"the codec alone", "none", {"probe"}, {}, [] {}, 0,
         "ALSA none: cannot open it: Invalid CTL none\nALSA: no card of the CS4231 family\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: I12 0xca: CS4231 family, MODE 2; I25 0xa0: CS4231A\n" + std::string(kOthersSilent)},
        {"a driver at its base", "tarvik", {"probe"}, {}, [] {}, 0,
         "ALSA tarvik at 0x534: CS4231A at 0x534 (Tarvik's virtual codec)\n"
         "  controls for I0 I1 I2 I3 I4 I5 I6 I7 I13 I18 I19 I26\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: held by the kernel's driver (ALSA tarvik); not read\n" + std::string(kOthersSilent)},
        {"a driver without Line and Mono", "tarvik-cmi8330", {"probe"}, {}, [] {}, 0,
         "ALSA tarvik-cmi8330 at 0x534: CMI8330/C3D at 0x534 (Tarvik's virtual codec)\n"
         "  controls for I0 I1 I2 I3 I4 I5 I6 I7 I13; none for I18 I19 I26\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: held by the kernel's driver (ALSA tarvik-cmi8330); not read\n" + std::string(kOthersSilent)},
        {"MODE 1", "none", {"probe"}, {}, [] { VirtualCodecSetMode(1); }, 0,
         "ALSA none: cannot open it: Invalid CTL none\nALSA: no card of the CS4231 family\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: I12 0x8a: CS4231 family, MODE 1 (I25 is reached in MODE 2 only)\n" + std::string(kOthersSilent)},
        {"no codec's identity", "none", {"probe"}, {}, [] { VirtualCodecPoke(kRegMode, 0x45); }, 1,
         "ALSA none: cannot open it: Invalid CTL none\nALSA: no card of the CS4231 family\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: I12 0x45: no CS4231-family codec (identity bits 0x5)\n" + std::string(kOthersSilent)},
        {"a CS4231 before the A", "none", {"probe"}, {}, [] { VirtualCodecPoke(kRegVersion, 0x80); }, 0,
         "ALSA none: cannot open it: Invalid CTL none\nALSA: no card of the CS4231 family\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: I12 0xca: CS4231 family, MODE 2; I25 0x80: CS4231\n" + std::string(kOthersSilent)},
        {"a version no driver knows", "none", {"probe"}, {}, [] { VirtualCodecPoke(kRegVersion, 0x55); }, 0,
         "ALSA none: cannot open it: Invalid CTL none\nALSA: no card of the CS4231 family\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: I12 0xca: CS4231 family, MODE 2; I25 0x55: a version the kernel's driver "
         "does not know\n" + std::string(kOthersSilent)},
        {"another base given", "none", {"--base", "388", "probe"}, {{"TARVIK_VIRTUAL_BASE", "388"}}, [] {}, 0,
         "ALSA none: cannot open it: Invalid CTL none\nALSA: no card of the CS4231 family\nports on the virtual codec:\n"
         "  0x530: nothing answers\n  0x534: nothing answers\n" + std::string(kOthersSilent) +
         "  0x388: I12 0xca: CS4231 family, MODE 2; I25 0xa0: CS4231A\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualCodecReset();
        ScopedEnv named("TARVIK_ALSA_CONTROL", c.device);
        if (std::string(c.device) != "none") LoadDriver();
        c.prepare();
        const std::uint64_t before = VirtualTraceLastSeq();
        const Result result = RunTool(c.args, c.env);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, c.prints);
        EXPECT_EQ(result.err, "");
        for (const TraceEntry& entry : TraceAfter(before))
            EXPECT_FALSE(entry.isWrite && (entry.port & 1)) << "a data write to 0x" << std::hex << entry.port;
    }
}

}  // namespace
