// tarvik-codec store and restore on the virtual codec: the file store leaves,
// and the port operations restore makes, as the chip's trace shows them.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "tests/support/alsa_system.h"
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

// Every row of Mixer written, in its order (the documented restore order).
std::vector<std::pair<int, int>> MixerWrites()
{
    std::vector<std::pair<int, int>> writes;
    for (const auto& row : Mixer) writes.emplace_back(row.reg, row.value);
    return writes;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same to the caller.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the old content and follows a link to its target. The temporary stream is closed at the
// end of the statement, so a tool started next sees the whole text. The folder has to exist
// already.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The traced port operations since `after`: "out 0x534 0x06", "in 0x535 0xca".
std::vector<std::string> OperationsAfter(std::uint64_t after)
{
    std::vector<std::string> operations;
    for (const TraceEntry& entry : TraceAfter(after)) {
        char text[32];
        // The port has no padding and the value has two digits. ModeReadThen has to spell its
        // lines the same way, since the two lists are compared as text.
        std::snprintf(text, sizeof text, "%s 0x%x 0x%02x", entry.isWrite ? "out" : "in", entry.port, entry.value);
        operations.push_back(text);
    }
    return operations;
}

// The I12 read that comes first, then each (register, byte) written, at 0x534.
std::vector<std::string> ModeReadThen(std::uint8_t mode, const std::vector<std::pair<int, int>>& writes)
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
    // options is the function's own copy, so appending to it leaves the case table's args as they
    // were.
    options.push_back(command);
    options.push_back(file);
    return options;
}

// Reading a register also writes its index to 0x534, so an "out" line alone proves nothing. Only
// an "out" to the data port 0x535 changes a register.
bool WritesData(const std::vector<std::string>& operations)
{
    for (const std::string& operation : operations)
        if (operation.starts_with("out 0x535")) return true;
    return false;
}

// A user the files of a case may belong to (the tool runs as the test's user).
constexpr uid_t kOtherUser = 12345;

// Gives each test a virtual codec filled with the Mixer bytes and a path for the state file, which
// does not exist until a test or the tool creates it.
class MixerStateTest : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        PutMixer();
    }
    // The reset comes first because a case may have switched the chip to MODE 1 or poked another
    // byte into I12, and the pokes below would not undo that. It is a separate method so that a
    // loop over cases can call it for each one.
    static void PutMixer()
    {
        VirtualCodecReset();
        for (const auto& row : Mixer) VirtualCodecPoke(row.reg, row.value);
    }

    // scratch comes from a base class, which is constructed before this member, so the path can be
    // built here.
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
    EXPECT_EQ(OperationsAfter(before), ModeReadThen(0xca, MixerWrites()));
    for (const auto& row : Mixer) EXPECT_EQ(VirtualCodecPeek(row.reg), row.value) << "I" << int(row.reg);
}

// Stores at once each write a temporary file of their own, and none is left.
// Each reads a chip of its own, a copy of the test's but for I6, so that each
// replaces the file another has just written (processes that share a bus may
// split each other's index and data accesses).
TEST_F(MixerStateTest, StoresAtOnceAllSucceedAndLeaveOneWholeFile)
{
    constexpr int kRounds = 20, kAtOnce = 8;
    const std::string chips = scratch / "chips", seed = chips + "/seed.state";
    std::filesystem::create_directory(chips);
    ASSERT_EQ(RunTool({"store", seed}).exitCode, 0);
    std::vector<Env> ownChip;
    for (int i = 0; i < kAtOnce; ++i) {
        ownChip.push_back({{"TARVIK_VIRTUAL_CODEC", chips + "/" + std::to_string(i) + ".state"}});
        ASSERT_EQ(RunTool({"restore", seed}, ownChip.back()).exitCode, 0);
        ASSERT_EQ(RunTool({"set", "6", std::to_string(i)}, ownChip.back()).exitCode, 0);
    }
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Child> stores;
        for (int i = 0; i < kAtOnce; ++i) stores.push_back(Spawn({"store", file}, ownChip[i]));
        for (const Child& store : stores) {
            const Result result = Finish(store);
            ASSERT_EQ(result.exitCode, 0) << "round " << round << ": " << result.err;
            ASSERT_EQ(result.err, "");
        }
    }
    const std::string stored = ReadFile(file);
    const std::string others = MixerLines().substr(MixerLines().find('\n') + 1);  // after DACLeft's
    const std::string head = "[Tarvik]\nBasePort=534\nDACLeft=";
    ASSERT_TRUE(stored.starts_with(head)) << stored;
    EXPECT_LT(stored[head.size()] - '0', kAtOnce) << stored;
    EXPECT_EQ(stored.substr(head.size() + 2), others) << stored;
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"chip.state", "chips", "mixer.state"}));
}

// A panel's profile is such a file: store changes the register keys and the
// base, in place, and leaves every other line as it was.
TEST_F(MixerStateTest, StoreKeepsWhatElseTheFileHolds)
{
    // DACLeft has spaces round its equals sign, which store has to keep when it changes the value.
    // The DACRight under [Other] shares its name with a register key but lies in another section,
    // so it must stay 2.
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
    // I6 is already in the file and is changed where it stands. The other eleven keys are missing,
    // so they are expected after BasePort at the end of the [Tarvik] section, ahead of the blank
    // line.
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
    // Points the tool at the fake service's socket. Cases without a service run with an empty Env
    // instead.
    const Env throughService = {{"TARVIK_PORTS", "hardware"}, {"TARVIK_PORTD_SOCKET", socket}};
    // The old values 1, 2 and 3 differ from the chip's 3f, e5 and 4f, so the file shows for each
    // key whether store replaced it or left it alone.
    const std::string old = "[Tarvik]\nBasePort=534\nDACLeft=1\nADCLeft=2\nMono=3\n";
    // I0, I6 and I26 are skipped because `old` already has their keys and they are changed in
    // place. The remaining nine lines are appended.
    std::string allButDacLeft;  // what a full store adds to `old`
    for (const auto& row : Mixer)
        if (row.reg != 0 && row.reg != 6 && row.reg != 26) allButDacLeft += std::string(row.line) + "\n";
    // clang-format off
    const struct {
        const char* name;
        std::string before;  // the file; none where empty
        std::vector<std::string> args;
        // Runs after PutMixer, so it can alter the freshly filled chip, and before the file is
        // written.
        std::function<void()> prepare;
        std::optional<FakePortService::Mode> service;  // through a service, which acts so after servedFirst requests
        // Counts requests, not registers: with 4, the pair, I12, I6 and I7 are answered and I0 is
        // the first to fail. With 0 even the pair is refused, so nothing can be stored and the
        // file stays as it was.
        int servedFirst;
        bool heldLock;  // the chip's lock kept by a stopped process
        // 1 as soon as a single register is missing, even if others were read and stored.
        int exitCode;
        std::string after;
        // Empty means that stderr must be empty altogether. Otherwise only the last line is
        // compared, and lines before it are left unchecked.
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
        // Each case starts from the full set of bytes, whatever the case before it did to the
        // chip.
        PutMixer();
        c.prepare();
        WriteFile(file, c.before);
        // Belongs to one turn of the loop, so a service never carries over into the next case. It
        // stays empty where the case names none.
        std::optional<FakePortService> service;
        if (c.service) {
            // Starts out serving and changes to the case's mode only once servedFirst requests
            // have been answered, which puts the failure at a known register.
            service.emplace(socket, FakePortService::Mode::Serve);
            service->SetModeAfter(c.servedFirst, *c.service);
        }
        // The holder has to be there before the tool starts, or the tool would find the lock free.
        // 0 stands for no holder.
        const pid_t holder = c.heldLock ? StoppedLockHolder() : 0;
        const Result result = RunTool(Arguments(c.args, "store", file), c.service ? throughService : Env{});
        // Ended before any check, so that the next case's PutMixer can get at the chip again.
        if (holder) EndChild(holder);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, "");
        // Compares the whole text, so in the cases that store nothing it also proves that the file
        // was not touched.
        EXPECT_EQ(ReadFile(file), c.after);
        const std::vector<std::string> lines = Lines(result.err);
        if (c.says.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_EQ(lines.empty() ? "" : lines.back(), "tarvik-codec: " + c.says) << result.err;
        // In the case with 5g4 and an escape byte, the message has to spell that byte as the four
        // characters \x1b.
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
        // The link chooses the file: whoever made it, or owns its folder, chose ours.
        {"another user's link, in their folder, to a file of ours", true, theirFolder + "/mixer.state",
         [&] {
             WriteFile(theirs, "[Tarvik]\nDACLeft=1\n");
             std::filesystem::create_directory(theirFolder);
             ASSERT_EQ(chown(theirFolder.c_str(), kOtherUser, kOtherUser), 0);
             std::filesystem::create_symlink(theirs, theirFolder + "/mixer.state");
             ASSERT_EQ(lchown((theirFolder + "/mixer.state").c_str(), kOtherUser, kOtherUser), 0);
         },
         1, "tarvik-codec: nothing stored: " + theirFolder + " belongs to another user (uid 12345)\n", ""},
        {"another user's link, in our folder, to a file of ours", true, file,
         [&] {
             WriteFile(theirs, "[Tarvik]\nDACLeft=1\n");
             std::filesystem::create_symlink(theirs, file);
             ASSERT_EQ(lchown(file.c_str(), kOtherUser, kOtherUser), 0);
         },
         1, "tarvik-codec: nothing stored: " + file + " belongs to another user (uid 12345)\n", ""},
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
            EXPECT_EQ(ReadFile(theirs), "[Tarvik]\nDACLeft=1\n") << "the file is left alone";
        }
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(theirFolder + "/mixer.state")));
        if (!c.written.empty()) {
            EXPECT_EQ(ReadFile(c.written), "[Tarvik]\nBasePort=534\n" + MixerLines());
            EXPECT_TRUE(std::filesystem::is_symlink(c.path)) << "the link stays";
        }
    }
}

// A link that root made to a folder of the user's, as systemd makes
// /var/lib/tarvik for the restore unit's dynamic user, is as good as the
// user's own: store, run as that user, writes through it.
TEST_F(MixerStateTest, StoreWritesThroughRootsLinkToAFolderOfOurs)
{
    if (geteuid() != 0) GTEST_SKIP() << "runs the tool as another user";
    const std::string folder = scratch / "private-state", link = scratch / "state";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(scratch.path().c_str(), 0711), 0);
    std::filesystem::create_directory_symlink(folder, link);
    // A copy the other user can reach: the build tree may lie under a home only root may enter.
    const std::string tool = scratch / "tarvik-codec";
    std::filesystem::copy_file(TARVIK_CODEC_TOOL, tool);
    const std::string command = "setpriv --reuid=" + std::to_string(kOtherUser) +
                                " --regid=" + std::to_string(kOtherUser) + " --clear-groups env TARVIK_PORTS=virtual " +
                                "TARVIK_VIRTUAL_CODEC=" + folder + "/chip.state " + tool + " store " + link +
                                "/mixer.state 2>" + folder + "/stderr";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(folder + "/stderr");
    struct stat stored {};
    ASSERT_EQ(stat((folder + "/mixer.state").c_str(), &stored), 0);
    EXPECT_EQ(stored.st_uid, kOtherUser);
    EXPECT_TRUE(ReadFile(folder + "/mixer.state").starts_with("[Tarvik]\nBasePort=534\n"));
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
    const auto fullWrites = ModeReadThen(0xca, MixerWrites());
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
    // Written once for all cases, as restore only reads the file.
    WriteFile(file, all);
    const struct {
        const char* name;
        std::optional<FakePortService::Mode> service;  // after the pair, I12, I6 and I7
        // One request covers a register's index and data together. The four served requests (the
        // pair, I12, I6 and I7) therefore leave six traced operations: two for the I12 read and
        // two for each of the two writes.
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
        // Clears the registers an earlier case restored before the next one runs.
        VirtualCodecReset();
        std::optional<FakePortService> service;
        if (c.service) {
            service.emplace(socket, FakePortService::Mode::Serve);
            service->SetModeAfter(c.servedFirst, *c.service);
        }
        const std::uint64_t before = VirtualTraceLastSeq();  // not while the lock is kept
        const pid_t holder = c.heldLock ? StoppedLockHolder() : 0;
        const Result result = RunTool({"restore", file}, c.service ? throughService : Env{});
        // The holder has to be gone before OperationsAfter below, since the trace cannot be read
        // while the lock is kept.
        if (holder) EndChild(holder);
        // Partial success counts as failure: the first case has written I6 and I7 and still
        // expects 1.
        EXPECT_EQ(result.exitCode, 1);
        const std::vector<std::string> lines = Lines(result.err);
        // back() on an empty vector is undefined, so a silent tool is compared as an empty string
        // and fails with a readable message.
        EXPECT_EQ(lines.empty() ? "" : lines.back(), "tarvik-codec: " + c.says) << result.err;
        EXPECT_EQ(OperationsAfter(before), c.operations);
    }
}

// A card of the family that /proc shows holding the base, but whose device
// cannot be opened, as in the boot unit's sandbox: --unless-driver leaves it
// alone with success; without it the tool fails. Neither reaches the chip
// by another way, the service standing in for every other.
TEST_F(MixerStateTest, UnlessDriverLeavesABaseHeldByACardThatCannotBeOpened)
{
    SystemFixture system(scratch / "root");
    system.AddCard(7, "CS4231", "CMI8330/C3D", "CMI8330/C3D at 0x534, irq 7, dma 3");  // no hw:7 here
    const std::string socket = scratch / "portd.sock";
    FakePortService service(socket, FakePortService::Mode::Serve);
    const Env atBoot = {{"TARVIK_PORTS", "hardware"}, {"TARVIK_PORTD_SOCKET", socket}, {"TARVIK_ALSA_CONTROL", {}}};
    const std::string old = "[Tarvik]\nBasePort=534\nDACLeft=1\n";
    const std::string leftAlone =
        "tarvik-codec: 0x534 is held by the kernel's driver (CS4231 - CMI8330/C3D at 0x534, "
        "irq 7, dma 3), whose card ALSA's own restore keeps at boot: left alone, nothing ";
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string says;  // the last line on stderr
    } cases[] = {
        {{"store", "--unless-driver", file}, 0, leftAlone + "stored"},
        {{"restore", "--unless-driver", file}, 0, leftAlone + "restored"},
        {{"store", file}, 1, "tarvik-codec: nothing stored: no answer at 0x534"},
        {{"restore", file}, 1, "tarvik-codec: nothing restored: no answer at 0x534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        WriteFile(file, old);
        const std::uint64_t before = VirtualTraceLastSeq();
        const Result result = RunTool(c.args, atBoot);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        const std::vector<std::string> lines = Lines(result.err);
        EXPECT_EQ(lines.empty() ? "" : lines.back(), c.says) << result.err;
        EXPECT_EQ(ReadFile(file), old);
        EXPECT_TRUE(TraceAfter(before).empty());
    }
    EXPECT_EQ(service.Requests(), 0) << "a base a driver holds is never asked of the service";
}

// Through the virtual codec's ALSA plugin as the kernel's driver takes
// QEMU's chip: no control for Line (I18, I19) or Mono (I26).
class DriverMixerStateTest : public MixerStateTest {
protected:
    void SetUp() override
    {
        MixerStateTest::SetUp();
        std::ofstream(configPath) << "ctl.tarvik-cmi8330 { type tarvik_virtual model cmi8330 }\n";
        // The driver loads before the tool's work, as a kernel driver does at boot.
        ASSERT_EQ(RunTool({"probe"}).exitCode, 0);
        for (const auto& [reg, value] : kUncovered) VirtualCodecPoke(reg, value);
    }
    // The registers whose index writes the trace shows since `after`.
    static std::vector<unsigned> SelectedAfter(std::uint64_t after)
    {
        std::vector<unsigned> selected;
        for (const TraceEntry& entry : TraceAfter(after))
            if (entry.isWrite && !(entry.port & 1)) selected.push_back(entry.value & 0x1f);
        return selected;
    }
    static std::string Note(const std::string& what)
    {
        return "tarvik-codec: " + what +
               ": the kernel's driver has no control for this register (CS4231 - CMI8330/C3D); "
               "while it is loaded only its controls reach the chip: unloading it gives the ports back, and stops its "
               "sound";
    }

    // What the chip holds where the driver has no control: never changed.
    static constexpr std::pair<std::uint8_t, std::uint8_t> kUncovered[] = {{18, 0x5a}, {19, 0xa5}, {26, 0x3c}};
    const std::string way =
        "tarvik: the kernel's driver holds 0x534 (CS4231 - CMI8330/C3D at 0x534 (Tarvik's "
        "virtual codec)): through its mixer controls (ALSA tarvik-cmi8330)";
    const std::string configPath = scratch / "asound.conf";
    ScopedEnv config{"ALSA_CONFIG_PATH", configPath};
    ScopedEnv pluginFolder{"ALSA_PLUGIN_DIR", TARVIK_ALSA_PLUGIN_DIR};
    ScopedEnv device{"TARVIK_ALSA_CONTROL", "tarvik-cmi8330"};
};

// A byte for every register the driver covers, each with only the bits its
// controls set, and the line store writes for it, in the file's order.
constexpr struct {
    std::uint8_t reg;
    std::uint8_t value;
    const char* line;
} Covered[] = {
    {6, 0x3f, "DACLeft=3f"},  {7, 0x81, "DACRight=81"},  {0, 0xe5, "ADCLeft=e5"},
    {1, 0x4f, "ADCRight=4f"}, {2, 0x9f, "AUX1Left=9f"},  {3, 0x08, "AUX1Right=8"},
    {4, 0x00, "AUX2Left=0"},  {5, 0x87, "AUX2Right=87"}, {13, 0xfd, "Loopback=fd"},
};

std::string CoveredLines()
{
    std::string lines;
    for (const auto& row : Covered) lines += std::string(row.line) + "\n";
    return lines;
}

// restore then store through the driver, by either way to it: what it has
// controls for goes through it and back; each register it has none for is
// noted, never reached, and keeps its key as the file has it; both exit 0.
TEST_F(DriverMixerStateTest, StoreAndRestoreHandleWhatTheDriverCoversAndNoteTheRest)
{
    for (const std::string backend : {"alsa", "hardware"}) {
        SCOPED_TRACE(backend);
        const Env through = {{"TARVIK_PORTS", backend}};
        const std::uint64_t before = VirtualTraceLastSeq();

        WriteFile(file, "[Tarvik]\nBasePort=534\n" + CoveredLines() + "LineLeft=89\nLineRight=60\nMono=4f\n");
        Result result = RunTool({"restore", file}, through);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> says = {way};
        for (const char* what : {"I18 (LineLeft) not written", "I19 (LineRight) not written", "I26 (Mono) not written"})
            says.push_back(Note(what));
        EXPECT_EQ(Lines(result.err), says);
        for (const auto& row : Covered) EXPECT_EQ(VirtualCodecPeek(row.reg), row.value) << "I" << int(row.reg);

        const std::string kept = "[Tarvik]\nBasePort=534\nLineLeft=11\nMono=22\n";
        WriteFile(file, kept);
        result = RunTool({"store", file}, through);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        says = {way};
        for (const char* what : {"I18 (LineLeft)", "I19 (LineRight)", "I26 (Mono)"})
            says.push_back(Note(std::string(what) + " not stored, its key in " + file + " left as it was"));
        EXPECT_EQ(Lines(result.err), says);
        EXPECT_EQ(ReadFile(file), kept + CoveredLines()) << "no LineRight key is made";

        for (const auto& [reg, value] : kUncovered) EXPECT_EQ(VirtualCodecPeek(reg), value) << "I" << int(reg);
        for (const unsigned reg : SelectedAfter(before))
            EXPECT_TRUE(reg != kRegLineLeft && reg != kRegLineRight && reg != kRegMono) << "I" << reg << " was reached";
    }
}

// What restore through the driver still fails on, and what it only says.
TEST_F(DriverMixerStateTest, RestoreThroughTheDriverFailsOnlyOnWhatItCouldHaveWritten)
{
    const Env through = {{"TARVIK_PORTS", "alsa"}};
    const struct {
        const char* name;
        std::string text;
        int exitCode;
        std::vector<std::string> says;   // FILE for the file's name
        std::uint8_t dacLeft, dacRight;  // I6 and I7 afterwards: loaded at 0xbf, then as the cases before left them
        std::set<unsigned> reached;      // the registers whose index the chip saw: a DAC side's controls set both
    } cases[] = {
        {"only keys of registers without a control",
         "[Tarvik]\nBasePort=534\nLineLeft=1\nMono=2\n",
         0,
         {"tarvik-codec: FILE has no DACLeft (I6), DACRight (I7), ADCLeft (I0), ADCRight (I1), AUX1Left (I2), "
          "AUX1Right (I3), AUX2Left (I4), AUX2Right (I5), LineRight (I19), Loopback (I13): not written",
          way, Note("I18 (LineLeft) not written"), Note("I26 (Mono) not written")},
         0xbf,
         0xbf,
         {}},
        {"a covered register's value is no byte",
         "[Tarvik]\nBasePort=534\nDACLeft=zz\nDACRight=5\nMono=2\n",
         1,
         {"tarvik-codec: FILE: DACLeft=zz is not a byte (hex, 0 to ff); I6 not written",
          "tarvik-codec: FILE has no ADCLeft (I0), ADCRight (I1), AUX1Left (I2), AUX1Right (I3), AUX2Left (I4), "
          "AUX2Right (I5), LineLeft (I18), LineRight (I19), Loopback (I13): not written",
          way, Note("I26 (Mono) not written")},
         0xbf,
         0x05,
         {kRegDacLeft, kRegDacRight}},
        {"a register's byte, another's without a control",
         "[Tarvik]\nBasePort=534\nDACLeft=1a\nLineRight=7\n",
         0,
         {"tarvik-codec: FILE has no DACRight (I7), ADCLeft (I0), ADCRight (I1), AUX1Left (I2), AUX1Right (I3), "
          "AUX2Left (I4), AUX2Right (I5), LineLeft (I18), Mono (I26), Loopback (I13): not written",
          way, Note("I19 (LineRight) not written")},
         0x1a,
         0x05,
         {kRegDacLeft, kRegDacRight}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.text);
        const std::uint64_t before = VirtualTraceLastSeq();
        const Result result = RunTool({"restore", file}, through);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        std::vector<std::string> says;
        for (std::string line : c.says) {
            if (const std::size_t at = line.find("FILE"); at != std::string::npos) line.replace(at, 4, file);
            says.push_back(line);
        }
        EXPECT_EQ(Lines(result.err), says);
        EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), c.dacLeft);
        EXPECT_EQ(VirtualCodecPeek(kRegDacRight), c.dacRight);
        const std::vector<unsigned> selected = SelectedAfter(before);
        EXPECT_EQ(std::set<unsigned>(selected.begin(), selected.end()), c.reached);
    }
}

// --unless-driver, as at boot and shutdown: a base the driver holds is left
// alone, said in one line, with success; anywhere else it changes nothing.
TEST_F(DriverMixerStateTest, UnlessDriverLeavesABaseTheDriverHoldsAlone)
{
    const std::string old = "[Tarvik]\nBasePort=534\nDACLeft=1\nMono=2\n";
    const std::string leftAlone =
        "tarvik-codec: 0x534 is held by the kernel's driver (CS4231 - CMI8330/C3D at 0x534 "
        "(Tarvik's virtual codec)), whose card ALSA's own restore keeps at boot: left alone, ";
    const struct {
        const char* name;
        const char* ports;
        const char* command;
        std::vector<std::string> says;
        std::string after;  // the file
        bool touchesChip;
    } cases[] = {
        {"store, the driver's card at the base", "hardware", "store", {way, leftAlone + "nothing stored"}, old, false},
        {"restore, the driver's card at the base",
         "hardware",
         "restore",
         {way, leftAlone + "nothing restored"},
         old,
         false},
        {"store, no driver",
         "virtual",
         "store",
         {},
         "[Tarvik]\nBasePort=534\nDACLeft=3f\nMono=4f\n" +
             [] {
                 std::string rest;
                 for (const auto& row : Mixer)
                     if (row.reg != 6 && row.reg != 26) rest += std::string(row.line) + "\n";
                 return rest;
             }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutMixer();
        WriteFile(file, old);
        const std::uint64_t before = VirtualTraceLastSeq();
        const Result result = RunTool({c.command, "--unless-driver", file}, {{"TARVIK_PORTS", c.ports}});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(Lines(result.err), c.says);
        EXPECT_EQ(ReadFile(file), c.after);
        EXPECT_EQ(!TraceAfter(before).empty(), c.touchesChip) << "the chip is read only where no driver holds it";
    }
}

}  // namespace
