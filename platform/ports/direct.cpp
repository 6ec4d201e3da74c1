// The real ports, each thread with its own grant, and each register access
// with its pair held against Tarvik's other processes.

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define TARVIK_PORT_INSTRUCTIONS 1
#endif

#include "platform/ports/backend.h"
#include "platform/ports/port_text.h"
#include "platform/process/wait_interrupt.h"

namespace {

// ---- The pairs' locks ----------------------------------------------------------
// Two of Tarvik's processes on the direct ports (a panel and a tool, as
// root) would otherwise put one's data byte into the register the other
// selected. Each base has a lock file in a folder only root (or the caller)
// can make files in, so no other user can make or hold a pair's lock; a
// flock, which the kernel lets go however its holder ends. Each thread
// opens its own, as it asks for its own ioperm: a lock belongs to an open
// file description and does not keep out another thread of the same one.

std::atomic<const char*> LockFolder{"/run/tarvik-ports"};
std::atomic<unsigned> LockFolderChoice{0};  // counts the choices, so that each thread opens the new one

struct PairLockFile {
    unsigned folderChoice = 0;
    std::uint32_t base = 0;
    int fd = -1;
    ~PairLockFile()
    {
        if (fd >= 0) close(fd);
    }
};
thread_local PairLockFile Lock;

// A holder inside an access lets go within microseconds; past a few tries
// the waiter sleeps in growing steps, and gives up after a second: the
// holder is stopped: a lost pair, which the port layer answers at once for
// a second, so a stopped holder costs a second per second, not per access.
constexpr unsigned kTriesBeforeSleeping = 100;
constexpr std::int64_t kGiveUpAfterNs = 1000000000;
constexpr long kLongestSleepNs = 1000000;

std::int64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A lock that cannot be had loses the pair, to be tried again.
PortStatus Failed(const char* what, const char* path, int error)
{
    return PortFailure(PortCode::Lost, "the pair's lock: %s %s: %s", what, path, strerrordesc_np(error));
}

// The lock of the pair at `base`, made where it is missing.
PortStatus OpenLock(std::uint32_t base)
{
    const unsigned choice = LockFolderChoice.load();
    const char* folder = LockFolder.load();
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) return Failed("cannot make", folder, errno);
    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return Failed("cannot open", folder, errno);
    struct stat info {};
    if (fstat(dir, &info) != 0 || (info.st_uid != 0 && info.st_uid != geteuid()) || (info.st_mode & 077)) {
        close(dir);
        return PortFailure(PortCode::Lost,
                           "the pair's lock: %s is not a folder of root's own (mode 0700): another user could hold it",
                           folder);
    }
    char name[16];
    std::snprintf(name, sizeof name, "%x.lock", base);
    const int fd = openat(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int openError = errno;
    close(dir);
    if (fd < 0) return Failed("cannot open a file in", folder, openError);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return Failed("no regular file in", folder, EINVAL);
    }
    if (Lock.fd >= 0) close(Lock.fd);
    Lock.folderChoice = choice;
    Lock.base = base;
    Lock.fd = fd;
    return {};
}

bool TryLock() { return flock(Lock.fd, LOCK_EX | LOCK_NB) == 0; }

void Pause(unsigned attempt)
{
    if (attempt < kTriesBeforeSleeping) {
        sched_yield();
        return;
    }
    const long ns = std::min(kLongestSleepNs, 10000L << std::min(attempt - kTriesBeforeSleeping, 10u));
    const timespec pause = {0, ns};
    nanosleep(&pause, nullptr);
}

}  // namespace

PortStatus DirectPortBackend::HoldPair(std::uint32_t base)
{
    if (Lock.fd < 0 || Lock.base != base || Lock.folderChoice != LockFolderChoice.load())
        if (PortStatus status = OpenLock(base); !status.ok()) return status;
    const std::int64_t start = NowNs();
    for (unsigned attempt = 0;; ++attempt) {
        if (TryLock()) return {};
        if (errno != EWOULDBLOCK && errno != EINTR) return Failed("cannot lock", "it", errno);
        if (WaitsInterrupted()) return PortFailure(PortCode::Stopped, "stopped");
        if (NowNs() - start >= kGiveUpAfterNs)
            return PortFailure(
                PortCode::Lost, "%s",
                PortText("another of Tarvik's processes has held the pair for over a second (stopped?)"));
        Pause(attempt);
    }
}

void DirectPortBackend::ReleasePair() { flock(Lock.fd, LOCK_UN); }

#ifdef TARVIK_PORT_INSTRUCTIONS
int DirectPortGrant(std::uint32_t first, std::uint32_t last)
{
    return ioperm(first, last - first + 1, 1) == 0 ? 0 : errno;
}

void DirectPortWrite(std::uint32_t port, std::uint8_t value) { outb(value, static_cast<unsigned short>(port)); }

std::uint8_t DirectPortRead(std::uint32_t port) { return inb(static_cast<unsigned short>(port)); }

#else
// No port instructions on this machine: every pair is denied.

int DirectPortGrant(std::uint32_t, std::uint32_t) { return EOPNOTSUPP; }

void DirectPortWrite(std::uint32_t, std::uint8_t) {}

std::uint8_t DirectPortRead(std::uint32_t) { return 0xFF; }

#endif

PortStatus DirectPortBackend::Grant(std::uint32_t first, std::uint32_t last)
{
    const int error = DirectPortGrant(first, last);
    return error == 0 ? PortStatus{} : IopermRefused(error);
}

PortStatus IopermRefused(int error)
{
    switch (error) {
    case EPERM: return PortFailure(PortCode::Denied, PortText("%s (needs CAP_SYS_RAWIO)"), strerrordesc_np(EPERM));
    case ENOSYS:
        return PortFailure(PortCode::Denied, "%s",
                           PortText("the kernel has no ioperm (built without CONFIG_X86_IOPL_IOPERM)"));
    default: return PortFailure(PortCode::Denied, "%s", strerrordesc_np(error));
    }
}

DirectPortBackend DirectPorts;

void DirectPortsUseLockFolder(const char* path)
{
    LockFolder = path;
    ++LockFolderChoice;
}
