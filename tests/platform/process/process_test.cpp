// Process services: the instance lock across processes and however its holder
// ends, DosExit, and refusing a display that cannot be opened.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/process/dos.h"

namespace {

namespace fs = std::filesystem;

// A child running the probe, with pipes to its standard streams.
struct Child {
    // Stays -1 when Start could not make its pipes and returns a default Child.
    pid_t pid = -1;
    // The test's own ends of the pipes: in is written to, out and err are read. Finish closes all
    // three.
    int in = -1, out = -1, err = -1;
};

// Runs the probe with exactly the given environment, so nothing of the session running the tests,
// such as its DISPLAY, reaches it. It returns without waiting; Finish must follow to close the
// pipes and reap the child.
Child Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment)
{
    // Close-on-exec matters here: if the probe inherited in[1], its standard input would never end
    // and the hold mode would not return. The copies made by dup2 lack the flag, so the three
    // standard streams survive execve.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    // Filled completely before envp takes pointers into it, because a growing vector moves its
    // strings.
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> argv{const_cast<char*>(PROCESS_PROBE)}, envp;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    for (std::string& entry : envText) envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    // All strings and pointer arrays are ready by now, so the child makes nothing but system calls
    // before it becomes the probe.
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execve(PROCESS_PROBE, argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process; 127 is the shell's status for a command that could not be found.
        _exit(127);
    }
    // The parent must drop its copies of the child's ends, or ReadAll would wait for an end of
    // file that its own open descriptor holds back.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    return {pid, in[1], out[0], err[0]};
}

// Reads one byte at a time so that nothing after the line end is taken from the pipe. A child that
// ends first gives whatever it had written, possibly an empty string.
std::string ReadLine(int fd)
{
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// Returns once every write end is closed, which for a probe means it has ended, and closes fd
// itself.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    close(fd);
    return text;
}

struct Ended {
    // The raw status from waitpid, to be taken apart with WIFEXITED and WEXITSTATUS.
    int status;
    std::string out, err;
};

// Closing the input comes first because the hold mode waits for it. The pipes are drained before
// waitpid, since a child blocked on a full pipe would not exit.
Ended Finish(Child child)
{
    close(child.in);
    Ended ended;
    ended.out = ReadAll(child.out);
    ended.err = ReadAll(child.err);
    waitpid(child.pid, &ended.status, 0);
    return ended;
}

// Gives each test a runtime folder of its own, so neither another test nor a running instance can
// hold its lock. Calls made in this process find the folder through setenv, probes through
// environment_.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        // It makes the folder with mode 0700.
        char folder[] = "/tmp/tarvik-process-test-XXXXXX";
        runtime_ = mkdtemp(folder);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        // Names no display variable; the display tests add theirs to a copy.
        environment_ = {{"XDG_RUNTIME_DIR", runtime_}, {"XDG_CONFIG_HOME", runtime_}, {"PATH", "/usr/bin:/bin"}};
    }
    void TearDown() override { fs::remove_all(runtime_); }

    // Uses the same semaphore name as the probe's hold mode, so the two compete for one lock.
    APIRET TakeLock(HEV* hev) { return DosCreateEventSem("\\SEM32\\TARVIK", hev, DC_SEM_SHARED, FALSE); }

    fs::path runtime_;
    std::map<std::string, std::string> environment_;
};

// ---- The instance lock -----------------------------------------------------------

enum class HolderEnd { Killed, Terminated, Exited };

class InstanceLock : public ProcessTest, public ::testing::WithParamInterface<HolderEnd> {};

TEST_P(InstanceLock, RefusesASecondHolderUntilTheFirstEnds)
{
    Child holder = Start({"hold"}, environment_);
    // Waiting for this line ensures the probe has the lock before TakeLock runs; otherwise this
    // process could win the race.
    ASSERT_EQ(ReadLine(holder.out), "0");
    HEV hev = 0;
    EXPECT_EQ(TakeLock(&hev), ERROR_DUPLICATE_NAME);

    switch (GetParam()) {
    // SIGKILL cannot be caught, so in this case the release cannot depend on code running in the
    // holder.
    case HolderEnd::Killed: kill(holder.pid, SIGKILL); break;
    case HolderEnd::Terminated: kill(holder.pid, SIGTERM); break;
    case HolderEnd::Exited: break;  // Finish closes its input
    }
    // kill returns before its target is gone. Finish waits for the holder, whose descriptors are
    // closed by then, so the next attempt cannot come too early.
    Finish(holder);
    ASSERT_EQ(TakeLock(&hev), NO_ERROR) << "the kernel released it";
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

std::string HolderEndName(const ::testing::TestParamInfo<HolderEnd>& row)
{
    switch (row.param) {
    case HolderEnd::Killed: return "SIGKILL";
    case HolderEnd::Terminated: return "SIGTERM";
    case HolderEnd::Exited: break;
    }
    return "NormalExit";
}

INSTANTIATE_TEST_SUITE_P(HowTheHolderEnds, InstanceLock,
                         ::testing::Values(HolderEnd::Killed, HolderEnd::Terminated, HolderEnd::Exited), HolderEndName);

TEST_F(ProcessTest, LockIsPrivateAndHeldPerHandle)
{
    HEV first = 0, second = 0;
    ASSERT_EQ(TakeLock(&first), NO_ERROR);
    struct stat info;
    ASSERT_EQ(lstat((runtime_ / "tarvik.lock").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A lock owned by the process as a whole, as fcntl's F_SETLK gives, would be granted a second
    // time here.
    EXPECT_EQ(TakeLock(&second), ERROR_DUPLICATE_NAME) << "even from the same process";
    EXPECT_EQ(DosCloseEventSem(first), NO_ERROR);
    EXPECT_EQ(TakeLock(&second), NO_ERROR) << "closing releases it";
    EXPECT_EQ(DosCloseEventSem(second), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(0), ERROR_INVALID_HANDLE);
}

// A link planted where the lock goes is never followed.
TEST_F(ProcessTest, LockRefusesASymbolicLink)
{
    // The target does not exist, so an open that followed the link with permission to create would
    // make it. The last check looks for exactly that.
    const fs::path target = runtime_ / "elsewhere";
    fs::create_symlink(target, runtime_ / "tarvik.lock");
    HEV hev = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(TakeLock(&hev), ERROR_OPEN_FAILED);
    const std::string said = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix, which leaves the system's reason after the colon
    // free to vary.
    EXPECT_EQ(said.rfind("tarvik: cannot open " + (runtime_ / "tarvik.lock").string() + ": ", 0), 0u) << said;
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ProcessTest, LockNamesMustBeSemaphoreNames)
{
    HEV hev = 0;
    // In turn: no prefix, nothing after the prefix, a path leading upwards, a slash inside the
    // name, and a different prefix.
    for (const char* name : {"TARVIK", "\\SEM32\\", "\\SEM32\\../x", "\\SEM32\\a/b", "\\QUEUES\\TARVIK"})
        EXPECT_EQ(DosCreateEventSem(name, &hev, DC_SEM_SHARED, FALSE), ERROR_INVALID_NAME) << name;
    EXPECT_FALSE(fs::exists(runtime_ / "tarvik.lock"));
}

TEST_F(ProcessTest, LockNeedsAPrivateRuntimeFolder)
{
    // Opens the 0700 folder to reading and entering by everyone, which is enough for it to be
    // refused.
    chmod(runtime_.c_str(), 0755);
    HEV hev = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(TakeLock(&hev), ERROR_OPEN_FAILED);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("tarvik: no folder for the instance lock: ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
}

// ---- Exit -----------------------------------------------------------------------

TEST_F(ProcessTest, ExitRunsTheExitListInOrderAndFlushesOutput)
{
    const Ended ended = Finish(Start({"exit"}, environment_));
    ASSERT_TRUE(WIFEXITED(ended.status));
    EXPECT_EQ(WEXITSTATUS(ended.status), 3);
    // Standard output is a pipe here and so fully buffered. The three texts gather in one buffer,
    // in the order they were printed, and appear only if DosExit flushes after running the list.
    EXPECT_EQ(ended.out, "unflushed|first|second");
}

// ---- No display -------------------------------------------------------------------

struct DisplayCase {
    const char* name;
    std::map<std::string, std::string> environment;
    // 0 and 3 are what the probe returns for a result from WinInitialize and for none. It has no
    // return of 1 in this mode, so 1 means the process ended inside that call.
    int exitCode;
    std::string said;
};

class NoDisplay : public ProcessTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(NoDisplay, IsRefusedInOneLineWithoutAnAbort)
{
    if (!PROBE_OPENS_DISPLAYS) GTEST_SKIP() << "built without Qt: the probe opens no display";
    const DisplayCase& row = GetParam();
    std::map<std::string, std::string> environment = environment_;
    // insert leaves keys that are already present alone, so a row can add variables but not
    // replace those of the fixture.
    environment.insert(row.environment.begin(), row.environment.end());
    const Ended ended = Finish(Start({"display"}, environment));
    // An abort ends the process by a signal, which makes WIFEXITED false.
    ASSERT_TRUE(WIFEXITED(ended.status)) << "no abort; status " << ended.status;
    EXPECT_EQ(WEXITSTATUS(ended.status), row.exitCode);
    // Compares the whole of standard error, so an extra line from Qt would fail the test too.
    EXPECT_EQ(ended.err, row.said);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplay,
    ::testing::Values(
        DisplayCase{"NothingNamed", {}, 3, "tarvik: cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
        DisplayCase{"X11DisplayMissing", {{"DISPLAY", ":4711"}}, 1, "tarvik: cannot open display :4711\n"},
        DisplayCase{"PlatformNamed", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":4711"}}, 1,
                    "tarvik: cannot open display :4711 (platform xcb)\n"},
        DisplayCase{"WaylandDisplayMissing", {{"WAYLAND_DISPLAY", "nosuch"}}, 1,
                    "tarvik: cannot open display WAYLAND_DISPLAY=nosuch\n"},
        DisplayCase{"NeitherDisplay", {{"WAYLAND_DISPLAY", "nosuch"}, {"DISPLAY", ":4711"}}, 1,
                    "tarvik: cannot open display WAYLAND_DISPLAY=nosuch nor :4711\n"},
        DisplayCase{"PlatformWithoutItsDisplay", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "nosuch"}}, 1,
                    "tarvik: cannot open display: DISPLAY is not set (platform xcb)\n"},
        DisplayCase{"ControlBytesEscaped", {{"DISPLAY", ":47\x1b[2J"}}, 1, "tarvik: cannot open display :47\\x1b[2J\n"},
        DisplayCase{"Offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, 0, ""}),
    [](const ::testing::TestParamInfo<DisplayCase>& row) { return std::string(row.param.name); });
// clang-format on

// A platform Qt has no plugin for is named, with the ones it has.
TEST_F(ProcessTest, AnUnknownPlatformIsNamedWithTheKnownOnes)
{
    if (!PROBE_OPENS_DISPLAYS) GTEST_SKIP() << "built without Qt: the probe opens no display";
    std::map<std::string, std::string> environment = environment_;
    environment["QT_QPA_PLATFORM"] = "nosuchplugin";
    const Ended ended = Finish(Start({"display"}, environment));
    ASSERT_TRUE(WIFEXITED(ended.status)) << "no abort; status " << ended.status;
    EXPECT_EQ(WEXITSTATUS(ended.status), 1);
    EXPECT_EQ(
        ended.err.rfind(
            "tarvik: cannot open display: QT_QPA_PLATFORM names nosuchplugin, which Qt has no plugin for (it has ", 0),
        0u)
        << ended.err;
    // Which plugins are installed varies, so only this one is looked for in the list.
    EXPECT_NE(ended.err.find("offscreen"), std::string::npos) << ended.err;
    EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << "one line";
}

}  // namespace
