// tarvik-codec store and restore on the virtual codec: the file store leaves,
// and the port operations restore makes, as the chip's trace shows them.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/codec_support.h"
#include "tests/support/fake_port_service.h"
#include "tests/tools/tool_fixture.h"

namespace {

// A byte for every managed register, each one different, and the line store
// writes for it. In the file's order.
// clang-format off
constexpr struct {
    std::uint8_t reg;
    std::uint8_t value;
    const char* line;
} Mixer[] = {
    {6, 0x3f, "DACLeft=3f"},    {7, 0xc1, "DACRight=c1"},   {0, 0xe5, "ADCLeft=e5"},    {1, 0x4f, "ADCRight=4f"},
    {2, 0x9f, "AUX1Left=9f"},   {3, 0x08, "AUX1Right=8"},   {4, 0x00, "AUX2Left=0"},    {5, 0x87, "AUX2Right=87"},
    {18, 0x89, "LineLeft=89"},  {19, 0x60, "LineRight=60"}, {26, 0x4f, "Mono=4f"},      {13, 0xfd, "Loopback=fd"},
};
// clang-format on

std::string MixerLines()
{
    std::string lines;
    for (const auto& row : Mixer) lines += std::string(row.line) + "\n";
    return lines;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The traced port operations since `after`: "out 0x534 0x06", "in 0x535 0xca".
std::vector<std::string> OperationsAfter(std::uint64_t after)
{
    std::vector<std::string> operations;
    for (const TraceEntry& entry : TraceAfter(after)) {
        char text[32];
        std::snprintf(text, sizeof text, "%s 0x%x 0x%02x", entry.isWrite ? "out" : "in", entry.port, entry.value);
        operations.push_back(text);
    }
    return operations;
}

// The I12 read that comes first, then each (register, byte) written, at 0x534.
std::vector<std::string> ModeReadThen(std::uint8_t mode, std::initializer_list<std::pair<int, int>> writes)
{
    std::vector<std::string> operations = {"out 0x534 0x0c"};
    char text[32];
    std::snprintf(text, sizeof text, "in 0x535 0x%02x", mode);
    operations.push_back(text);
    for (const auto& [reg, byte] : writes) {
        std::snprintf(text, sizeof text, "out 0x534 0x%02x", reg);
        operations.push_back(text);
        std::snprintf(text, sizeof text, "out 0x535 0x%02x", byte);
        operations.push_back(text);
    }
    return operations;
}

// The tool's arguments: the options, then the command and the file.
std::vector<std::string> Arguments(std::vector<std::string> options, const char* command, const std::string& file)
{
    options.push_back(command);
    options.push_back(file);
    return options;
}

bool WritesData(const std::vector<std::string>& operations)
{
    for (const std::string& operation : operations)
        if (operation.starts_with("out 0x535")) return true;
    return false;
}

// A user the files of a case may belong to (the tool runs as the test's user).
constexpr uid_t kOtherUser = 12345;

class MixerStateTest : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        PutMixer();
    }
    static void PutMixer()
    {
        VirtualCodecReset();
        for (const auto& row : Mixer) VirtualCodecPoke(row.reg, row.value);
    }

    const std::string file = scratch / "mixer.state";
};

TEST_F(MixerStateTest, StoreThenRestoreGivesTheChipBackItsTwelveRegisters)
{
    std::uint64_t before = VirtualTraceLastSeq();
    const Result store = RunTool({"store", file});
    EXPECT_EQ(store.exitCode, 0) << store.err;
    EXPECT_EQ(store.out + store.err, "");
    EXPECT_EQ(ReadFile(file), "[Tarvik]\nBasePort=534\n" + MixerLines());
    EXPECT_FALSE(WritesData(OperationsAfter(before))) << "store only reads";

    VirtualCodecReset();
    before = VirtualTraceLastSeq();
    const Result restore = RunTool({"restore", file});
    EXPECT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_EQ(restore.out + restore.err, "");
    // The documented order: DAC, ADC, AUX1, AUX2, Line, Mono, Loopback; left first.
    EXPECT_EQ(OperationsAfter(before),
              ModeReadThen(0xca, {{6, 0x3f}, {7, 0xc1}, {0, 0xe5}, {1, 0x4f}, {2, 0x9f}, {3, 0x08}, {4, 0x00},
                                  {5, 0x87}, {18, 0x89}, {19, 0x60}, {26, 0x4f}, {13, 0xfd}}));
    for (const auto& row : Mixer) EXPECT_EQ(VirtualCodecPeek(row.reg), row.value) << "I" << int(row.reg);
}

// A panel's profile is such a file: store changes the register keys and the
// base, in place, and leaves every other line as it was.
TEST_F(MixerStateTest, StoreKeepsWhatElseTheFileHolds)
{
    WriteFile(file,
              "; my settings\n"
              "[Tarvik]\n"
              "LockRate=5\n"
              "DACLeft = 1\n"
              "WindowPos=10 20\n"
              "\n"
              "[Other]\n"
              "DACRight=2\n");
    const Result store = RunTool({"store", file});
    EXPECT_EQ(store.exitCode, 0) << store.err;
    std::string added;
    for (const auto& row : Mixer)
        if (row.reg != 6) added += std::string(row.line) + "\n";
    EXPECT_EQ(ReadFile(file),
              "; my settings\n"
              "[Tarvik]\n"
              "LockRate=5\n"
              "DACLeft = 3f\n"
              "WindowPos=10 20\n"
              "BasePort=534\n" +
                  added +
                  "\n"
                  "[Other]\n"
                  "DACRight=2\n");
}

// What store does when the chip, or its base, cannot give all twelve: what
// was read is stored, every other key is left as it was, and a file it
// cannot take is never touched.
TEST_F(MixerStateTest, StoreLeavesTheKeysOfWhatItCouldNotRead)
{
    const std::string socket = scratch / "portd.sock";
    const Env throughService = {{"TARVIK_PORTS", "hardware"}, {"TARVIK_PORTD_SOCKET", socket}};
    const std::string old = "[Tarvik]\nBasePort=534\nDACLeft=1\nADCLeft=2\nMono=3\n";
    std::string allButDacLeft;  // what a full store adds to `old`
    for (const auto& row : Mixer)
        if (row.reg != 0 && row.reg != 6 && row.reg != 26) allButDacLeft += std::string(row.line) + "\n";
    // clang-format off
    const struct {
        const char* name;
        std::string before;  // the file; none where empty
        std::vector<std::string> args;
        std::function<void()> prepare;
        std::optional<FakePortService::Mode> service;  // through a service, which acts so after servedFirst requests
        int servedFirst;
        bool heldLock;  // the chip's lock kept by a stopped process
        int exitCode;
        std::string after;
        std::string says;  // in the last line on stderr
    } cases[] = {
        {"every register, into an old file", old, {}, [] {}, {}, 0, false, 0,
         "[Tarvik]\nBasePort=534\nDACLeft=3f\nADCLeft=e5\nMono=4f\n" + allButDacLeft, ""},
        {"no base in the file: the tool's", "[Tarvik]\n", {}, [] {}, {}, 0, false, 0,
         "[Tarvik]\nBasePort=534\n" + MixerLines(), ""},
        {"--base over the file's", "[Tarvik]\nBasePort=530\n", {"--base", "534"}, [] {}, {}, 0, false, 0,
         "[Tarvik]\nBasePort=534\n" + MixerLines(), ""},
        // The pair, I12, I6 and I7 are served.
        {"the service stops answering after I6 and I7", old, {}, [] {}, FakePortService::Mode::Drop, 4, false, 1,
         "[Tarvik]\nBasePort=534\nDACLeft=3f\nADCLeft=2\nMono=3\nDACRight=c1\n",
         "not stored (no answer): I0 I1 I2 I3 I4 I5 I18 I19 I26 I13; their keys in " + file +
             " are left as they were"},
        {"the service refuses after I6 and I7", old, {}, [] {}, FakePortService::Mode::Refuse, 4, false, 1,
         "[Tarvik]\nBasePort=534\nDACLeft=3f\nADCLeft=2\nMono=3\nDACRight=c1\n",
         "not stored (no answer): I0 I1 I2 I3 I4 I5 I18 I19 I26 I13; their keys in " + file +
             " are left as they were"},
        {"the service refuses the pair", old, {}, [] {}, FakePortService::Mode::Refuse, 0, false, 1, old,
         "nothing stored: no answer at 0x534"},
        {"the chip's lock is kept", old, {}, [] {}, {}, 0, true, 1, old, "nothing stored: no answer at 0x534"},
        {"MODE 1, where I16 and up cannot be reached", old, {}, [] { VirtualCodecSetMode(1); }, {}, 0, false, 1,
         "[Tarvik]\nBasePort=534\nDACLeft=3f\nADCLeft=e5\nMono=3\nDACRight=c1\nADCRight=4f\nAUX1Left=9f\n"
         "AUX1Right=8\nAUX2Left=0\nAUX2Right=87\nLoopback=fd\n",
         "not stored: I18 I19 I26: the codec is in MODE 1, where they cannot be reached; their keys in " + file +
             " are left as they were"},
        {"nothing at the file's base", "[Tarvik]\nBasePort=530\nDACLeft=1\n", {}, [] {}, {}, 0, false, 1,
         "[Tarvik]\nBasePort=530\nDACLeft=1\n", "no CS4231-family codec at 0x530 (I12 0xff); nothing stored"},
        {"a chip of another family", old, {}, [] { VirtualCodecPoke(kRegMode, 0x45); }, {}, 0, false, 1, old,
         "no CS4231-family codec at 0x534 (I12 0x45); nothing stored"},
        {"a base of 0", "[Tarvik]\nBasePort=0\nDACLeft=1\n", {}, [] {}, {}, 0, false, 1,
         "[Tarvik]\nBasePort=0\nDACLeft=1\n",
         file + ": BasePort=0 is not a base port (hex, 1 to ffff); nothing stored"},
        {"a base that is not hex, with control bytes", "[Tarvik]\nBasePort=5g4\x1b[2J\n", {}, [] {}, {}, 0, false, 1,
         "[Tarvik]\nBasePort=5g4\x1b[2J\n",
         file + ": BasePort=5g4\\x1b[2J is not a base port (hex, 1 to ffff); nothing stored"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutMixer();
        c.prepare();
        WriteFile(file, c.before);
        std::optional<FakePortService> service;
        if (c.service) {
            service.emplace(socket, FakePortService::Mode::Serve);
            service->SetModeAfter(c.servedFirst, *c.service);
        }
        const pid_t holder = c.heldLock ? StoppedLockHolder() : 0;
        const Result result = RunTool(Arguments(c.args, "store", file), c.service ? throughService : Env{});
        if (holder) EndChild(holder);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadFile(file), c.after);
        const std::vector<std::string> lines = Lines(result.err);
        if (c.says.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_EQ(lines.empty() ? "" : lines.back(), "tarvik-codec: " + c.says) << result.err;
        EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << "no raw escape reaches the terminal";
    }
}

// The file itself, where store cannot read it or may not replace it. Files
// of another user need root to make.
TEST_F(MixerStateTest, StoreNeverWritesAFileOrFolderOfAnotherUser)
{
    const bool root = geteuid() == 0;
    const std::string theirs = scratch / "theirs.state", ours = scratch / "ours.state";
    const std::string theirFolder = scratch / "their-folder";
    // clang-format off
    const struct {
        const char* name;
        bool needsRoot;
        std::string path;
        std::function<void()> prepare;
        int exitCode;
        std::string says;  // on stderr; "" for nothing
        std::string written;  // the file at `written` holds what store wrote; "" for none
    } cases[] = {
        {"a link to another user's file", true, file,
         [&] {
             WriteFile(theirs, "[Tarvik]\nDACLeft=1\n");
             ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
             std::filesystem::create_symlink(theirs, file);
         },
         1, "tarvik-codec: nothing stored: " + theirs + " belongs to another user (uid 12345)\n", ""},
        {"another user's folder", true, theirFolder + "/mixer.state",
         [&] {
             std::filesystem::create_directory(theirFolder);
             ASSERT_EQ(chown(theirFolder.c_str(), kOtherUser, kOtherUser), 0);
         },
         1, "tarvik-codec: nothing stored: " + theirFolder + " belongs to another user (uid 12345)\n", ""},
        {"a link to a file of ours is written through", false, file,
         [&] {
             WriteFile(ours, "");
             std::filesystem::create_symlink(ours, file);
         },
         0, "", ours},
        {"a folder where the file goes", false, file, [&] { std::filesystem::create_directory(file); }, 1,
         "tarvik-codec: cannot read " + file + ": not a regular file; nothing stored\n", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        for (const std::string& path : {file, theirs, ours}) std::filesystem::remove(path);
        std::filesystem::remove_all(theirFolder);
        c.prepare();
        const Result result = RunTool({"store", c.path});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.says);
        if (std::filesystem::exists(theirs)) {
            EXPECT_EQ(ReadFile(theirs), "[Tarvik]\nDACLeft=1\n") << "another user's file is left alone";
        }
        EXPECT_FALSE(std::filesystem::exists(theirFolder + "/mixer.state"));
        if (!c.written.empty()) {
            EXPECT_EQ(ReadFile(c.written), "[Tarvik]\nBasePort=534\n" + MixerLines());
            EXPECT_TRUE(std::filesystem::is_symlink(c.path)) << "the link stays";
        }
    }
}

// restore: every value is checked before a port is touched, nothing is
// written that the file does not hold, and what it writes goes in the fixed
// order after the one read of I12.
TEST_F(MixerStateTest, RestoreWritesExactlyWhatTheFileHolds)
{
    const bool root = geteuid() == 0;
    const std::string theirs = scratch / "theirs.state", ours = scratch / "ours.state";
    std::string all = "[Tarvik]\nBasePort=534\n";
    for (const auto& row : Mixer) all += row.line + std::string("\n");
    const auto fullWrites = ModeReadThen(0xca, {{6, 0x3f}, {7, 0xc1}, {0, 0xe5}, {1, 0x4f}, {2, 0x9f}, {3, 0x08},
                                                {4, 0x00}, {5, 0x87}, {18, 0x89}, {19, 0x60}, {26, 0x4f}, {13, 0xfd}});
    const std::vector<std::string> none;
    // clang-format off
    const struct {
        const char* name;
        std::string text;  // the file
        std::vector<std::string> args;
        std::function<void()> prepare;  // after the file is written
        int exitCode;
        std::vector<std::string> says;  // the lines on stderr, FILE for the file's name
        std::vector<std::string> operations;
    } cases[] = {
        {"keys in any order, among other lines and sections",
         "; by hand\n[Other]\nDACLeft=11\n[Tarvik]\nLoopback=fd\nMono=4f\nLineRight=60\nLineLeft=89\n"
         "AUX2Right=87\nAUX2Left=0\nAUX1Right=08\nAUX1Left=0x9F\nADCRight=4f\nADCLeft=e5\nDACRight=C1\n"
         "DACLeft = 3f \nBasePort=0x534\nRestoreState=1\n",
         {}, [] {}, 0, {}, fullWrites},
        {"some keys", "[Tarvik]\nBasePort=534\nDACRight=5\nLoopback=fc\n", {}, [] {}, 0,
         {"FILE has no DACLeft (I6), ADCLeft (I0), ADCRight (I1), AUX1Left (I2), AUX1Right (I3), AUX2Left (I4), "
          "AUX2Right (I5), LineLeft (I18), LineRight (I19), Mono (I26): not written"},
         ModeReadThen(0xca, {{7, 0x05}, {13, 0xfc}})},
        {"values that are no hex byte",
         "[Tarvik]\nBasePort=534\nDACLeft=zz\nDACRight=100\nADCLeft=-1\nADCRight=\nAUX1Left=0x\nAUX1Right=3f 1\n"
         "AUX2Left=+1\nAUX2Right=0x1f\nLineLeft=\" 2a\"\nLineRight=2a\nMono=\"\x1b]0;PWNED\\x07\"\nLoopback=fd\n",
         {}, [] {}, 1,
         {"FILE: DACLeft=zz is not a byte (hex, 0 to ff); I6 not written",
          "FILE: DACRight=100 is not a byte (hex, 0 to ff); I7 not written",
          "FILE: ADCLeft=-1 is not a byte (hex, 0 to ff); I0 not written",
          "FILE: ADCRight= is not a byte (hex, 0 to ff); I1 not written",
          "FILE: AUX1Left=0x is not a byte (hex, 0 to ff); I2 not written",
          "FILE: AUX1Right=3f 1 is not a byte (hex, 0 to ff); I3 not written",
          "FILE: AUX2Left=+1 is not a byte (hex, 0 to ff); I4 not written",
          "FILE: LineLeft= 2a is not a byte (hex, 0 to ff); I18 not written",
          "FILE: Mono=\\x1b]0;PWNED\\x07 is not a byte (hex, 0 to ff); I26 not written"},
         ModeReadThen(0xca, {{5, 0x1f}, {19, 0x2a}, {13, 0xfd}})},
        {"a base of 0", "[Tarvik]\nBasePort=0\nDACLeft=1\n", {}, [] {}, 1,
         {"FILE: BasePort=0 is not a base port (hex, 1 to ffff); nothing restored"}, none},
        {"a base that is not hex", "[Tarvik]\nBasePort=534h\nDACLeft=1\n", {}, [] {}, 1,
         {"FILE: BasePort=534h is not a base port (hex, 1 to ffff); nothing restored"}, none},
        {"no base", "[Tarvik]\nDACLeft=1\n", {}, [] {}, 1, {"FILE names no BasePort; nothing restored"}, none},
        {"no base, --base given", "[Tarvik]\nDACLeft=1\n", {"--base", "534"}, [] {}, 0,
         {"FILE has no DACRight (I7), ADCLeft (I0), ADCRight (I1), AUX1Left (I2), AUX1Right (I3), AUX2Left (I4), "
          "AUX2Right (I5), LineLeft (I18), LineRight (I19), Mono (I26), Loopback (I13): not written"},
         ModeReadThen(0xca, {{6, 0x01}})},
        {"--base over the file's", "[Tarvik]\nBasePort=530\n" + all.substr(all.find("DACLeft")),
         {"--base", "0x534"}, [] {}, 0, {}, fullWrites},
        {"no register byte", "[Tarvik]\nBasePort=534\nDACLeft=x\n", {}, [] {}, 1,
         {"FILE: DACLeft=x is not a byte (hex, 0 to ff); I6 not written",
          "FILE holds no register byte to write; nothing restored"},
         none},
        {"nothing at the file's base", "[Tarvik]\nBasePort=530\nDACLeft=1\n", {}, [] {}, 1,
         {"FILE has no DACRight (I7), ADCLeft (I0), ADCRight (I1), AUX1Left (I2), AUX1Right (I3), AUX2Left (I4), "
          "AUX2Right (I5), LineLeft (I18), LineRight (I19), Mono (I26), Loopback (I13): not written",
          "no CS4231-family codec at 0x530 (I12 0xff); nothing restored"},
         {"out 0x530 0x0c", "in 0x531 0xff"}},
        {"MODE 1, where I16 and up land 16 lower", all, {}, [] { VirtualCodecSetMode(1); }, 1,
         {"not restored: I18 I19 I26: the codec is in MODE 1, where they cannot be reached"},
         ModeReadThen(0x8a, {{6, 0x3f}, {7, 0xc1}, {0, 0xe5}, {1, 0x4f}, {2, 0x9f}, {3, 0x08}, {4, 0x00},
                             {5, 0x87}, {13, 0xfd}})},
        {"a missing file", "", {}, [&] { std::filesystem::remove(file); }, 1,
         {"FILE: no such file; nothing restored"}, none},
        {"a folder", "", {}, [&] {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         }, 1, {"cannot read FILE: not a regular file; nothing restored"}, none},
        {"a link to a file of ours", "", {}, [&] {
             std::filesystem::rename(file, ours);
             WriteFile(ours, all);
             std::filesystem::create_symlink(ours, file);
         }, 0, {}, fullWrites},
        {"a link to another user's file", "", {}, [&] {
             WriteFile(theirs, all);
             ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
             std::filesystem::remove(file);
             std::filesystem::create_symlink(theirs, file);
         }, 1, {"FILE is a link to a file of another user (uid 12345); nothing restored"}, none},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "a link to another user's file" && !root) continue;
        for (const std::string& path : {theirs, ours}) std::filesystem::remove(path);
        std::filesystem::remove_all(file);
        VirtualCodecReset();
        WriteFile(file, c.text);
        c.prepare();
        const std::uint64_t before = VirtualTraceLastSeq();
        const Result result = RunTool(Arguments(c.args, "restore", file));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, "");
        std::vector<std::string> says;
        for (std::string line : c.says) {
            if (const std::size_t at = line.find("FILE"); at != std::string::npos) line.replace(at, 4, file);
            says.push_back("tarvik-codec: " + line);
        }
        EXPECT_EQ(Lines(result.err), says);
        EXPECT_EQ(OperationsAfter(before), c.operations);
    }
}

// Where the chip does not answer, restore writes what it can and says what
// it could not; where I12 finds no answer it writes nothing at all.
TEST_F(MixerStateTest, RestoreSaysWhatFoundNoAnswer)
{
    const std::string socket = scratch / "portd.sock";
    const Env throughService = {{"TARVIK_PORTS", "hardware"}, {"TARVIK_PORTD_SOCKET", socket}};
    std::string all = "[Tarvik]\nBasePort=534\n";
    for (const auto& row : Mixer) all += row.line + std::string("\n");
    WriteFile(file, all);
    const struct {
        const char* name;
        std::optional<FakePortService::Mode> service;  // after the pair, I12, I6 and I7
        int servedFirst;
        bool heldLock;
        std::string says;  // the last line on stderr
        std::vector<std::string> operations;
    } cases[] = {
        {"the service stops answering after I6 and I7", FakePortService::Mode::Drop, 4, false,
         "not restored (no answer): I0 I1 I2 I3 I4 I5 I18 I19 I26 I13", ModeReadThen(0xca, {{6, 0x3f}, {7, 0xc1}})},
        {"the service refuses", FakePortService::Mode::Refuse, 0, false, "nothing restored: no answer at 0x534", {}},
        {"the chip's lock is kept", {}, 0, true, "nothing restored: no answer at 0x534", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualCodecReset();
        std::optional<FakePortService> service;
        if (c.service) {
            service.emplace(socket, FakePortService::Mode::Serve);
            service->SetModeAfter(c.servedFirst, *c.service);
        }
        const std::uint64_t before = VirtualTraceLastSeq();  // not while the lock is kept
        const pid_t holder = c.heldLock ? StoppedLockHolder() : 0;
        const Result result = RunTool({"restore", file}, c.service ? throughService : Env{});
        if (holder) EndChild(holder);
        EXPECT_EQ(result.exitCode, 1);
        const std::vector<std::string> lines = Lines(result.err);
        EXPECT_EQ(lines.empty() ? "" : lines.back(), "tarvik-codec: " + c.says) << result.err;
        EXPECT_EQ(OperationsAfter(before), c.operations);
    }
}

}  // namespace
