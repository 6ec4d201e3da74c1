// The state file: made whole or not at all, mapped shared, checked before use.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process/runtime_dir.h"
#include "platform/text/escape.h"
#include "virtual_codec/chip_file.h"

namespace vcodec {

std::atomic<ChipFile*> Chip{nullptr};
std::atomic<std::uint32_t> Base{kVirtualCodecDefaultBase};

namespace {

// A state file cut short under the mapping (truncated by someone) makes
// every access past its new end raise SIGBUS. The handler puts blank memory
// where the chip was, so the access completes, says so in one line and
// drops the chip: from then on it is gone, reads give 0xFF and writes do
// nothing, as for a chip that does not answer. A fault anywhere else goes to
// the handler that was there before.
ChipFile* Mapped = nullptr;                 // the current mapping; opening only
std::atomic<std::uintptr_t> GuardStart{0};  // the mapping the handler stands for
std::atomic<bool> Dropped{false};
struct sigaction PreviousBusHandler;
char LostLine[512];  // composed at open: the handler may only write it

void OnBusError(int, siginfo_t* info, void*)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t start = GuardStart.load();
    if (start == 0 || address < start || address - start >= sizeof(ChipFile)) {
        sigaction(SIGBUS, &PreviousBusHandler, nullptr);  // the fault repeats there
        return;
    }
    if (Dropped.exchange(true)) return;  // another thread's fault is being handled: retried until it is
    (void)mmap(reinterpret_cast<void*>(start), sizeof(ChipFile), PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    Chip.store(nullptr);
    (void)!write(STDERR_FILENO, LostLine, std::strlen(LostLine));
}

void GuardMapping(ChipFile* chip, const std::string& path)
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &PreviousBusHandler) == 0;
    }();
    (void)installed;
    std::snprintf(LostLine, sizeof LostLine,
                  "%s: virtual codec state %s was cut short while in use; the chip is gone (reads give 0xFF)\n",
                  program_invocation_short_name, Escaped(path).c_str());
    Dropped = false;
    GuardStart = reinterpret_cast<std::uintptr_t>(chip);
}

bool Refuse(std::string* error, const std::string& path, const std::string& why)
{
    *error = "virtual codec state " + Escaped(path) + ": " + why;
    return false;
}

void SetUp(ChipFile& chip)
{
    chip.version = kVersion;
    chip.size = sizeof(ChipFile);
    std::memcpy(chip.registers, PowerOnRegisters, sizeof chip.registers);
    std::atomic_ref(chip.magic).store(kMagic, std::memory_order_release);
}

bool SetUpFile(int fd)
{
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, sizeof(ChipFile)) != 0) return false;
    void* map = mmap(nullptr, sizeof(ChipFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return false;
    SetUp(*static_cast<ChipFile*>(map));
    munmap(map, sizeof(ChipFile));
    return true;
}

int CreateDraft(const std::string& draft)
{
    return open(draft.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Makes the file under a name of its own and links it into place when it is
// complete, so no process ever maps a half-made chip. Losing the race to
// another process that made it first is fine.
bool Create(const std::string& path, std::string* error)
{
    const std::string draft = path + ".new-" + std::to_string(getpid());
    int fd = CreateDraft(draft);
    if (fd < 0 && errno == EEXIST) {  // left by a dead process that had our pid
        unlink(draft.c_str());
        fd = CreateDraft(draft);
    }
    if (fd < 0) return Refuse(error, draft, std::strerror(errno));
    const bool made = SetUpFile(fd);
    const int madeError = errno;
    close(fd);
    if (!made) {
        unlink(draft.c_str());
        return Refuse(error, draft, std::strerror(madeError));
    }
    const bool linked = link(draft.c_str(), path.c_str()) == 0 || errno == EEXIST;
    const int linkError = errno;
    unlink(draft.c_str());
    return linked || Refuse(error, path, std::strerror(linkError));
}

bool MapExisting(int fd, const std::string& path, ChipFile** chip, std::string* error)
{
    const std::string leftAlone = "; it is left as it is (remove it, or name another file with TARVIK_VIRTUAL_CODEC)";
    struct stat info;
    if (fstat(fd, &info) != 0) return Refuse(error, path, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return Refuse(error, path, "is not a regular file" + leftAlone);
    if (info.st_uid != getuid()) return Refuse(error, path, "belongs to another user" + leftAlone);
    // Anyone who may write it could forge the lock word or the registers.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return Refuse(error, path, "may be written by other users" + leftAlone);
    if (info.st_size != static_cast<off_t>(sizeof(ChipFile)))
        return Refuse(error, path,
                      "has " + std::to_string(info.st_size) + " bytes, not the " + std::to_string(sizeof(ChipFile)) +
                          " of a virtual codec" + leftAlone);
    void* map = mmap(nullptr, sizeof(ChipFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return Refuse(error, path, std::strerror(errno));
    *chip = static_cast<ChipFile*>(map);
    if (std::atomic_ref((*chip)->magic).load(std::memory_order_acquire) != kMagic || (*chip)->version != kVersion ||
        (*chip)->size != sizeof(ChipFile)) {
        munmap(map, sizeof(ChipFile));
        return Refuse(error, path, "is not a virtual codec state of this version" + leftAlone);
    }
    return true;
}

bool ParseBase(const char* text, std::uint32_t* base)
{
    const char* end = text + std::strlen(text);
    if (end - text > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    const auto [stop, status] = std::from_chars(text, end, *base, 16);
    // All four ports must lie below 0x10000; 0 is no base at all.
    return status == std::errc() && stop == end && *base != 0 && *base + kLastChipPort <= 0xFFFF;
}

}  // namespace
}  // namespace vcodec

using namespace vcodec;

bool OpenVirtualCodecFromEnvironment(std::string* error)
{
    std::uint32_t base = kVirtualCodecDefaultBase;
    if (const char* text = std::getenv("TARVIK_VIRTUAL_BASE"); text && *text && !ParseBase(text, &base)) {
        *error = "TARVIK_VIRTUAL_BASE=" + Escaped(text) + ": not a base port (hex, 1 to fffc)";
        return false;
    }
    const std::string path = VirtualCodecStatePath(error);
    return !path.empty() && OpenVirtualCodec(path, base, error);
}

std::string VirtualCodecStatePath(std::string* error)
{
    if (const char* named = std::getenv("TARVIK_VIRTUAL_CODEC"); named && *named) return named;
    const std::string folder = RuntimeDirectory(error);
    return folder.empty() ? folder : folder + "/" + kVirtualCodecFileName;
}

bool OpenVirtualCodec(const std::string& path, std::uint32_t base, std::string* error)
{
    ForgetCallerIdsInForkedChild();

    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (!Create(path, error)) return false;
        fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return Refuse(error, path, errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    ChipFile* chip = nullptr;
    const bool mapped = MapExisting(fd, path, &chip, error);
    close(fd);
    if (!mapped) return false;

    Chip = nullptr;
    if (Mapped) munmap(Mapped, sizeof(ChipFile));
    Mapped = chip;
    GuardMapping(chip, path);
    Chip = chip;
    Base = base;
    return true;
}

bool VirtualCodecIsOpen() { return Chip.load(std::memory_order_relaxed) != nullptr; }

std::uint32_t VirtualCodecBase() { return Base.load(std::memory_order_relaxed); }
