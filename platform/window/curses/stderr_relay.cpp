// While the screen is up, a line on stderr (a refused pair, a failed save,
// from any thread) would land over the drawn windows and be gone at the next
// redraw. So fd 2 is then a pipe to a small child process, the relay, which
// keeps the last lines and hands each chunk on to the input loop for the
// status line. When its pipe closes, at the screen's close or however the
// panel ended (a crash, SIGKILL), the relay writes what it kept to the real
// stderr. The panel keeps a copy of what it was handed: a relay that dies on
// its own is reaped at once and another one, forked with that copy, takes
// over the same pipe, so nothing it held is lost.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/window/curses/internal.h"

namespace pm {
namespace {

constexpr int kEndDeadlineMs = 1000;  // a relay whose stderr does not drain is left to finish alone

pid_t Relay = -1;
int RealStderr = -1;  // fd 2 as it was
int LinesRead = -1;   // the pipe's read end, kept for the next relay
int HandedOn = -1;    // the relay's copies of the lines
std::string Partial;  // a line handed on in pieces so far
struct sigaction PanelPipeAction;

// The last 64 KiB written, as a ring: the relay's, and the panel's copy of
// what it was handed, which a relay forked later starts from. Only
// async-signal-safe calls, as the relay makes them.
struct KeptText {
    static constexpr std::size_t kBytes = 64 * 1024;
    char ring[kBytes];
    std::size_t total = 0;  // bytes ever kept; the ring holds the last kBytes of them

    void Append(const char* bytes, std::size_t size)
    {
        if (size > kBytes) {  // only its end stays
            total += size - kBytes;
            bytes += size - kBytes;
            size = kBytes;
        }
        const std::size_t at = total % kBytes;
        const std::size_t first = std::min(size, kBytes - at);
        std::memcpy(ring + at, bytes, first);
        std::memcpy(ring, bytes + first, size - first);
        total += size;
    }
};
KeptText Kept;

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

// What was kept, oldest first. Where more was written than kept, a line of
// its own says so first, and the line cut at the ring's start is left out.
void WriteKept(int fd, const KeptText& kept)
{
    if (kept.total <= KeptText::kBytes) {
        WriteAll(fd, kept.ring, kept.total);
        return;
    }
    constexpr char kDropped[] = "tarvik: more was written to stderr than the text panel keeps; its last lines follow\n";
    WriteAll(fd, kDropped, sizeof kDropped - 1);
    const std::size_t oldest = kept.total % KeptText::kBytes;
    std::size_t skip = 0;  // up to the first line's end, in the ring's order
    while (skip < KeptText::kBytes && kept.ring[(oldest + skip) % KeptText::kBytes] != '\n') ++skip;
    skip = skip == KeptText::kBytes ? 0 : skip + 1;  // one line longer than the ring: its end, as it is
    const std::size_t from = (oldest + skip) % KeptText::kBytes;
    const std::size_t count = KeptText::kBytes - skip;
    const std::size_t first = std::min(count, KeptText::kBytes - from);
    WriteAll(fd, kept.ring + from, first);
    WriteAll(fd, kept.ring, count - first);
}

// ---- The relay: async-signal-safe calls only, as the panel may have had
// other threads when it forked.

void CloseAllFrom(int first)
{
    if (close_range(unsigned(first), ~0U, 0) == 0) return;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    for (rlim_t fd = rlim_t(first); fd < limit.rlim_cur; ++fd) close(int(fd));
}

// Reads the lines on fd 0 until every writer is gone, hands each chunk on to
// fd 1, then writes what it kept (the panel's copy it started from, and
// what it read since) to fd 2.
[[noreturn]] void RunRelay()
{
    // It outlives the panel's signals so that it can write what it kept.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(number, &ignore, nullptr);
    for (;;) {
        char chunk[4096];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        Kept.Append(chunk, std::size_t(got));
        // Non-blocking: a panel that stopped reading misses only its status line.
        [[maybe_unused]] const ssize_t handed = write(STDOUT_FILENO, chunk, std::size_t(got));
    }
    WriteKept(STDERR_FILENO, Kept);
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

// A relay on LinesRead, handing on to HandedOn. False when none could be made.
bool ForkRelay()
{
    int handOn[2];
    if (pipe2(handOn, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    std::fflush(stderr);
    Relay = fork();
    if (Relay == 0) BecomeRelay(LinesRead, handOn[1], RealStderr);
    close(handOn[1]);
    if (Relay < 0) {
        close(handOn[0]);
        return false;
    }
    HandedOn = handOn[0];
    return true;
}

enum class RelayEnd { WroteWhatItKept, Died, StillRunning };

// Waits at most until the deadline for the relay to end, which it does at
// once after its hand-on pipe closed.
RelayEnd ReapRelay(std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(Relay, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        const timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    Relay = -1;
    if (reaped == 0) return RelayEnd::StillRunning;  // left to end alone
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RelayEnd::WroteWhatItKept : RelayEnd::Died;
}

void StopRelaying()
{
    dup2(RealStderr, STDERR_FILENO);
    close(RealStderr);
    RealStderr = -1;
    close(LinesRead);
    LinesRead = -1;
    sigaction(SIGPIPE, &PanelPipeAction, nullptr);
}

// A relay that died on its own (killed): another takes over the pipe with
// the panel's copy; failing that, fd 2 is the real stderr again and the
// copy is written there.
void ReplaceRelay()
{
    close(HandedOn);
    HandedOn = -1;
    ReapRelay(std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndDeadlineMs));
    if (ForkRelay()) return;
    StopRelaying();
    WriteKept(STDERR_FILENO, Kept);
}

}  // namespace

bool StartStderrRelay()
{
    if (Relay > 0) return true;
    int lines[2];
    RealStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (RealStderr < 0) return false;
    if (pipe2(lines, O_CLOEXEC) != 0) {
        close(RealStderr);
        return false;
    }
    // A write never waits on the relay: a stalled one costs lines, never a
    // stalled thread (the lock thread writes here too).
    fcntl(lines[1], F_SETFL, O_NONBLOCK);
    LinesRead = lines[0];
    Kept.total = 0;
    if (!ForkRelay()) {
        close(lines[0]);
        close(lines[1]);
        close(RealStderr);
        LinesRead = RealStderr = -1;
        return false;
    }
    dup2(lines[1], STDERR_FILENO);
    close(lines[1]);
    // A relay killed on its own must not take the panel with it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &PanelPipeAction);
    return true;
}

int RelayedLinesFd() { return HandedOn; }

void TakeRelayedLines(std::vector<std::string>* lines)
{
    if (HandedOn < 0) return;
    for (;;) {
        char chunk[1024];
        const ssize_t got = read(HandedOn, chunk, sizeof chunk);
        if (got > 0) {
            Kept.Append(chunk, std::size_t(got));
            Partial.append(chunk, std::size_t(got));
            continue;
        }
        if (got == 0) ReplaceRelay();  // only the relay's end closes it while relaying
        break;
    }
    for (std::size_t end; (end = Partial.find('\n')) != std::string::npos; Partial.erase(0, end + 1))
        lines->push_back(Partial.substr(0, end));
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
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd handOn{HandedOn, POLLIN, 0};
        if (left.count() <= 0 || (poll(&handOn, 1, int(left.count())) < 0 && errno != EINTR)) break;
        char chunk[1024];
        const ssize_t got = read(HandedOn, chunk, sizeof chunk);
        if (got > 0) Kept.Append(chunk, std::size_t(got));
        ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
    }
    if (HandedOn >= 0) close(HandedOn);
    HandedOn = -1;
    Partial.clear();
    // Killed meanwhile: what it held is repeated from the panel's copy.
    if (ReapRelay(ended ? deadline : std::chrono::steady_clock::now()) == RelayEnd::Died)
        WriteKept(STDERR_FILENO, Kept);
}

}  // namespace pm
