// While the screen is up, a line on stderr (a refused pair, a failed save,
// from any thread) would land over the drawn windows and be gone at the next
// redraw. So fd 2 is then a pipe to a small child process, the relay, which
// keeps every line and hands each one on to the input loop for the status
// line. When its pipe closes, at the screen's close or however the panel
// ended (a crash, SIGKILL), the relay writes what it kept to the real stderr.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/window/curses/internal.h"

namespace pm {
namespace {

constexpr std::size_t kKeptBytes = std::size_t{64} * 1024;
constexpr int kEndDeadlineMs = 1000;  // a relay whose stderr does not drain is left to finish alone

pid_t Relay = -1;
int RealStderr = -1;  // fd 2 as it was
int HandedOn = -1;    // the relay's copies of the lines
std::string Partial;  // a line handed on in pieces so far
struct sigaction PanelPipeAction;

// ---- The relay: async-signal-safe calls only, as the panel may have had
// other threads when it forked.

void WriteAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        bytes += put;
        size -= std::size_t(put);
    }
}

void CloseAllFrom(int first)
{
    if (close_range(unsigned(first), ~0U, 0) == 0) return;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    for (rlim_t fd = rlim_t(first); fd < limit.rlim_cur; ++fd) close(int(fd));
}

// Reads the lines on fd 0 until every writer is gone, hands each chunk on to
// fd 1, then writes what it kept to fd 2.
[[noreturn]] void RunRelay()
{
    // It outlives the panel's signals so that it can write what it kept.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(number, &ignore, nullptr);
    static char kept[kKeptBytes];
    std::size_t used = 0;
    bool dropped = false;
    for (;;) {
        char chunk[4096];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const std::size_t keep = std::min(std::size_t(got), kKeptBytes - used);
        std::memcpy(kept + used, chunk, keep);
        used += keep;
        dropped = dropped || keep < std::size_t(got);
        // Non-blocking: a panel that stopped reading misses only its status line.
        [[maybe_unused]] const ssize_t handed = write(STDOUT_FILENO, chunk, std::size_t(got));
    }
    WriteAll(STDERR_FILENO, kept, used);
    constexpr char kDropped[] = "tarvik: more was written to stderr than the text panel keeps; the rest is lost\n";
    if (dropped) WriteAll(STDERR_FILENO, kDropped, sizeof kDropped - 1);
    _exit(0);
}

// In the child: the pipe's read end, the hand-on pipe and the real stderr
// become fds 0, 1 and 2, and nothing else stays open (the terminal, the
// instance lock).
void BecomeRelay(int lines, int handOn, int realStderr)
{
    int keep[] = {lines, handOn, realStderr};
    for (int& fd : keep) fd = fcntl(fd, F_DUPFD, 3);  // clear of 0..2 while they are moved
    for (int i = 0; i < 3; ++i) dup2(keep[i], i);
    CloseAllFrom(3);
    RunRelay();
}

void StopRelaying()
{
    dup2(RealStderr, STDERR_FILENO);
    close(RealStderr);
    RealStderr = -1;
    sigaction(SIGPIPE, &PanelPipeAction, nullptr);
}

}  // namespace

bool StartStderrRelay()
{
    if (Relay > 0) return true;
    int lines[2], handOn[2];
    RealStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (RealStderr < 0) return false;
    if (pipe2(lines, O_CLOEXEC) != 0) {
        close(RealStderr);
        return false;
    }
    // A write never waits on the relay: a stalled one costs lines, never a
    // stalled thread (the lock thread writes here too).
    fcntl(lines[1], F_SETFL, O_NONBLOCK);
    if (pipe2(handOn, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(lines[0]);
        close(lines[1]);
        close(RealStderr);
        return false;
    }
    std::fflush(stderr);
    Relay = fork();
    if (Relay == 0) BecomeRelay(lines[0], handOn[1], RealStderr);
    close(lines[0]);
    close(handOn[1]);
    if (Relay < 0) {
        close(lines[1]);
        close(handOn[0]);
        close(RealStderr);
        return false;
    }
    dup2(lines[1], STDERR_FILENO);
    close(lines[1]);
    HandedOn = handOn[0];
    // A relay killed on its own must not take the panel with it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &PanelPipeAction);
    return true;
}

int RelayedLinesFd() { return HandedOn; }

bool TakeRelayedLine(std::string* line)
{
    if (HandedOn < 0) return false;
    for (;;) {
        char chunk[1024];
        const ssize_t got = read(HandedOn, chunk, sizeof chunk);
        if (got > 0) {
            Partial.append(chunk, std::size_t(got));
            continue;
        }
        if (got == 0) {
            // The relay is gone: what comes from now on goes straight to stderr.
            close(HandedOn);
            HandedOn = -1;
            StopRelaying();
        }
        break;
    }
    bool taken = false;
    for (std::size_t end; (end = Partial.find('\n')) != std::string::npos; Partial.erase(0, end + 1)) {
        *line = Partial.substr(0, end);
        taken = true;
    }
    return taken;
}

void StopStderrRelay()
{
    if (Relay <= 0) return;
    std::fflush(stderr);
    if (RealStderr >= 0) StopRelaying();  // the pipe's last writer: the relay sees its end
    // It writes what it kept, then ends, which closes the hand-on pipe.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndDeadlineMs);
    bool ended = HandedOn < 0;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd handOn{HandedOn, POLLIN, 0};
        if (left.count() <= 0 || (poll(&handOn, 1, int(left.count())) < 0 && errno != EINTR)) break;
        char chunk[1024];
        const ssize_t got = read(HandedOn, chunk, sizeof chunk);
        ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
    }
    if (HandedOn >= 0) close(HandedOn);
    HandedOn = -1;
    Partial.clear();
    waitpid(Relay, nullptr, ended ? 0 : WNOHANG);
    Relay = -1;
}

}  // namespace pm
