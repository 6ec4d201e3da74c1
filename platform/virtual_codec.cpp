#include "platform/virtual_codec.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/runtime_dir.h"

namespace {

constexpr std::uint32_t kMagic = 0x53435654;  // "TVCS"
constexpr std::uint32_t kVersion = 2;  // 2: the lock is a word naming its holder

// The whole chip as it lies in the file. Zero-filled when made, then set up;
// the magic is written last.
struct ChipFile {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint64_t size;
    std::uint64_t lock;    // 0 when free, else the holder's pid << 32 | tid
    std::uint8_t index;    // R0 as written, without INIT
    std::uint8_t registers[kVirtualRegisterCount];
    std::uint64_t lastSeq;
    TraceEntry trace[kTraceCapacity];
};
static_assert(std::is_trivially_copyable_v<ChipFile>);

// Chip registers with rules of their own.
constexpr std::uint8_t kErrorStatus = 11;
constexpr std::uint8_t kModeAndId = 12;
constexpr std::uint8_t kVersionId = 25;
constexpr std::uint8_t kMode2 = 0x40;       // I12 bit 6
constexpr std::uint8_t kIndexInit = 0x80;   // R0 bit 7: the chip is initialising; never set here

constexpr std::uint32_t kIndexPort = 0;
constexpr std::uint32_t kDataPort = 1;
constexpr std::uint32_t kLastChipPort = 3;  // R2 status and R3 PIO: present, inert
constexpr std::uint8_t kInertValue = 0x00;
constexpr std::uint8_t kNoAnswer = 0xFF;

// Power-on values, except I12: MODE 2, as a driver leaves the chip for us.
constexpr std::uint8_t PowerOnRegisters[kVirtualRegisterCount] = {
    0x00, 0x00, 0x88, 0x88, 0x88, 0x88, 0x80, 0x80,  // I0-I7
    0x00, 0x08, 0x00, 0x00, 0xca, 0x00, 0x00, 0x00,  // I8-I15
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // I16-I23
    0x00, 0xa0, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x00,  // I24-I31
};

// The bits a write through the data port may change.
constexpr std::uint8_t WritableBits(std::uint8_t reg)
{
    switch (reg) {
    case kErrorStatus:
    case kVersionId:
        return 0x00;
    case kModeAndId:
        return kMode2;
    default:
        return 0xFF;
    }
}

std::atomic<ChipFile*> Chip{nullptr};
std::atomic<std::uint32_t> Base{kVirtualCodecDefaultBase};

// getpid and gettid are system calls; a port operation must stay cheap.
struct CallerIds {
    pid_t pid = 0;
    pid_t tid = 0;
};
thread_local CallerIds Caller;

void ForgetCallerIds() { Caller = {}; }  // in a forked child, the forking thread's copy

const CallerIds& Ids()
{
    if (Caller.tid == 0) Caller = {getpid(), gettid()};
    return Caller;
}

// The chip's lock is one word in the file that names its holder. A holder
// that died inside an operation (killed, or the machine went down with the
// file on disk) leaves its name behind; a waiter that finds that thread gone
// takes the lock over, so a dead process never wedges the chip.
constexpr unsigned kSpinsBeforeLooking = 1000;
constexpr timespec kWaitBetweenLooks = {0, 20000};

std::uint64_t HolderName()
{
    const CallerIds& caller = Ids();
    return std::uint64_t{static_cast<std::uint32_t>(caller.pid)} << 32 | static_cast<std::uint32_t>(caller.tid);
}

bool HolderGone(std::uint64_t holder)
{
    const auto pid = static_cast<pid_t>(holder >> 32);
    const auto tid = static_cast<pid_t>(holder & 0xFFFFFFFF);
    return syscall(SYS_tgkill, pid, tid, 0) != 0 && errno == ESRCH;
}

void Lock(ChipFile& chip)
{
    std::atomic_ref word(chip.lock);
    const std::uint64_t me = HolderName();
    for (unsigned attempt = 1;; ++attempt) {
        std::uint64_t holder = 0;
        if (word.compare_exchange_weak(holder, me, std::memory_order_acquire, std::memory_order_relaxed)) return;
        if (holder == 0 || attempt < kSpinsBeforeLooking) continue;
        if (HolderGone(holder))
            word.compare_exchange_strong(holder, 0, std::memory_order_relaxed);
        else
            nanosleep(&kWaitBetweenLooks, nullptr);  // another process is inside an operation
    }
}

void Unlock(ChipFile& chip) { std::atomic_ref(chip.lock).store(0, std::memory_order_release); }

// With MODE 2 off the chip ignores index bit 4, so 16-31 reach 0-15.
std::uint8_t SelectedRegister(const ChipFile& chip)
{
    const std::uint8_t width = (chip.registers[kModeAndId] & kMode2) ? 0x1F : 0x0F;
    return chip.index & width;
}

void Trace(ChipFile& chip, std::uint32_t port, std::uint8_t value, bool isWrite)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const CallerIds& caller = Ids();
    const std::uint64_t seq = ++chip.lastSeq;
    chip.trace[seq % kTraceCapacity] = {seq,
                                        std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec),
                                        caller.pid,
                                        caller.tid,
                                        port,
                                        value,
                                        isWrite};
}

bool Refuse(std::string* error, const std::string& path, const std::string& why)
{
    *error = "virtual codec state " + path + ": " + why;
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

bool OpenVirtualCodecFromEnvironment(std::string* error)
{
    std::uint32_t base = kVirtualCodecDefaultBase;
    if (const char* text = std::getenv("TARVIK_VIRTUAL_BASE"); text && *text && !ParseBase(text, &base)) {
        *error = std::string("TARVIK_VIRTUAL_BASE=") + text + ": not a base port (hex, 1 to fffc)";
        return false;
    }
    std::string path;
    if (const char* named = std::getenv("TARVIK_VIRTUAL_CODEC"); named && *named) {
        path = named;
    } else {
        path = RuntimeDirectory(error);
        if (path.empty()) return false;
        path += "/";
        path += kVirtualCodecFileName;
    }
    return OpenVirtualCodec(path, base, error);
}

bool OpenVirtualCodec(const std::string& path, std::uint32_t base, std::string* error)
{
    [[maybe_unused]] static const int forgetOnFork = pthread_atfork(nullptr, nullptr, ForgetCallerIds);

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

    if (ChipFile* old = Chip.exchange(chip)) munmap(old, sizeof(ChipFile));
    Base = base;
    return true;
}

bool VirtualCodecIsOpen() { return Chip.load(std::memory_order_relaxed) != nullptr; }

std::uint32_t VirtualCodecBase() { return Base.load(std::memory_order_relaxed); }

void VirtualCodecPortWrite(std::uint32_t port, std::uint8_t value)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip) return;
    const std::uint32_t offset = port - Base.load(std::memory_order_relaxed);  // wraps high below the base
    Lock(*chip);
    if (offset == kIndexPort) {
        chip->index = value & ~kIndexInit;
    } else if (offset == kDataPort) {
        std::uint8_t& reg = chip->registers[SelectedRegister(*chip)];
        const std::uint8_t writable = WritableBits(SelectedRegister(*chip));
        reg = static_cast<std::uint8_t>((reg & ~writable) | (value & writable));
    }
    Trace(*chip, port, value, true);
    Unlock(*chip);
}

std::uint8_t VirtualCodecPortRead(std::uint32_t port)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip) return kNoAnswer;
    const std::uint32_t offset = port - Base.load(std::memory_order_relaxed);
    Lock(*chip);
    std::uint8_t value = kNoAnswer;
    if (offset == kIndexPort)
        value = chip->index;
    else if (offset == kDataPort)
        value = chip->registers[SelectedRegister(*chip)];
    else if (offset <= kLastChipPort)
        value = kInertValue;
    Trace(*chip, port, value, false);
    Unlock(*chip);
    return value;
}

std::uint8_t VirtualCodecPeek(std::uint8_t index)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip || index >= kVirtualRegisterCount) return kNoAnswer;
    Lock(*chip);
    const std::uint8_t value = chip->registers[index];
    Unlock(*chip);
    return value;
}

void VirtualCodecPoke(std::uint8_t index, std::uint8_t value)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip || index >= kVirtualRegisterCount) return;
    Lock(*chip);
    chip->registers[index] = value;
    Unlock(*chip);
}

void VirtualCodecReset()
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip) return;
    Lock(*chip);
    chip->index = 0;
    std::memcpy(chip->registers, PowerOnRegisters, sizeof chip->registers);
    Unlock(*chip);
}

void VirtualCodecSetMode(int mode)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip) return;
    Lock(*chip);
    std::uint8_t& modeAndId = chip->registers[kModeAndId];
    modeAndId = static_cast<std::uint8_t>(mode == 2 ? modeAndId | kMode2 : modeAndId & ~kMode2);
    Unlock(*chip);
}

std::size_t ReadVirtualTrace(std::uint64_t after, TraceEntry* out, std::size_t capacity)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip) return 0;
    Lock(*chip);
    const std::uint64_t last = chip->lastSeq;
    const std::uint64_t oldest = last >= kTraceCapacity ? last - kTraceCapacity + 1 : 1;
    std::size_t count = 0;
    for (std::uint64_t seq = std::max(after + 1, oldest); seq <= last && count < capacity; ++seq)
        out[count++] = chip->trace[seq % kTraceCapacity];
    Unlock(*chip);
    return count;
}

std::uint64_t VirtualTraceLastSeq()
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip) return 0;
    Lock(*chip);
    const std::uint64_t last = chip->lastSeq;
    Unlock(*chip);
    return last;
}

void VirtualCodecAbandonLock()
{
    if (ChipFile* chip = Chip.load(std::memory_order_relaxed)) Lock(*chip);
}
