#include "virtual_codec/chip.h"

#include <linux/futex.h>
#include <linux/time_types.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include "virtual_codec/chip_file.h"

namespace vcodec {
namespace {

// Chip registers with rules of their own.
constexpr std::uint8_t kErrorStatus = 11;
constexpr std::uint8_t kModeAndId = 12;
constexpr std::uint8_t kVersionId = 25;
constexpr std::uint8_t kMode2 = 0x40;      // I12 bit 6
constexpr std::uint8_t kIndexInit = 0x80;  // R0 bit 7: the chip is initialising; never set here

constexpr std::uint32_t kIndexPort = 0;
constexpr std::uint32_t kDataPort = 1;
constexpr std::uint8_t kInertValue = 0x00;
constexpr std::uint8_t kNoAnswer = 0xFF;

// The bits a write through the data port may change.
constexpr std::uint8_t WritableBits(std::uint8_t reg)
{
    switch (reg) {
    case kErrorStatus:
    case kVersionId: return 0x00;
    case kModeAndId: return kMode2;
    default: return 0xFF;
    }
}

// With MODE 2 off the chip ignores index bit 4, so 16-31 reach 0-15.
std::uint8_t SelectedRegister(const ChipFile& chip)
{
    // The stored index keeps bits 6 and 5, but they select nothing: 0x59 reaches register 25 with
    // MODE 2 on and register 9 with it off.
    const std::uint8_t width = (chip.registers[kModeAndId] & kMode2) ? 0x1F : 0x0F;
    return chip.index & width;
}

thread_local bool LastAnswered = false;

// A 32-bit build with a 64-bit time_t hands the kernel a 64-bit timespec.
#if defined(SYS_futex_time64) && !defined(__LP64__)
constexpr long kChangeFutexCall = sizeof(time_t) == 8 ? SYS_futex_time64 : SYS_futex;
#else
constexpr long kChangeFutexCall = SYS_futex;
#endif

// Shared, not private: the watchers and the writers are in different processes.
long ChangeFutex(std::uint32_t* word, int operation, std::uint32_t value, const timespec* timeout)
{
    return syscall(kChangeFutexCall, word, operation, value, timeout, nullptr, 0);
}

// A relative timeout in the kernel's form; null for none (-1).
const timespec* RelativeTimeout(std::int32_t timeoutMs, timespec* timeout)
{
    if (timeoutMs < 0) return nullptr;
    *timeout = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    return timeout;
}

// Sleeps while the shared change word holds `expected` and the process's
// own `end` (if any) holds `endSeen`, for at most timeoutMs (-1: no
// deadline). Both at once need futex_waitv (Linux 5.16); without it the
// change word alone is waited on, in slices, so that an end is still seen.
void WaitOnChangeWord(std::uint32_t* word, std::uint32_t expected, const std::uint32_t* end, std::uint32_t endSeen,
                      std::int32_t timeoutMs)
{
    constexpr std::int32_t kEndSliceMs = 250;
    timespec relative;
    if (!end) {
        ChangeFutex(word, FUTEX_WAIT, expected, RelativeTimeout(timeoutMs, &relative));
        return;
    }
    futex_waitv both[] = {{expected, reinterpret_cast<std::uintptr_t>(word), FUTEX_32, 0},
                          {endSeen, reinterpret_cast<std::uintptr_t>(end), FUTEX_32 | FUTEX_PRIVATE_FLAG, 0}};
    __kernel_timespec until{};
    if (timeoutMs >= 0) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        const long long nanoseconds = start.tv_nsec + (timeoutMs % 1000) * 1000000LL;
        until = {start.tv_sec + timeoutMs / 1000 + nanoseconds / 1000000000, nanoseconds % 1000000000};
    }
    if (syscall(SYS_futex_waitv, both, std::size(both), 0, timeoutMs >= 0 ? &until : nullptr, CLOCK_MONOTONIC) >= 0 ||
        errno != ENOSYS)
        return;
    const std::int32_t slice = timeoutMs < 0 ? kEndSliceMs : std::min(timeoutMs, kEndSliceMs);
    ChangeFutex(word, FUTEX_WAIT, expected, RelativeTimeout(slice, &relative));
}

// Sets the register's byte, counting the change where there is one.
void Store(ChipFile& chip, std::uint8_t reg, std::uint8_t value)
{
    if (chip.registers[reg] == value) return;
    chip.registers[reg] = value;
    NoteRegisterChange(chip);
}

}  // namespace

// Under the lock, so writers never race each other; a watcher only sets the
// top bit, which the exchange sees.
void NoteRegisterChange(ChipFile& chip)
{
    std::atomic_ref counter(chip.changes);
    const std::uint32_t next = (counter.load(std::memory_order_relaxed) + 1) & kChangeCountMask;
    if (counter.exchange(next, std::memory_order_release) & kChangeWatchers)
        ChangeFutex(&chip.changes, FUTEX_WAKE, INT_MAX, nullptr);
}

}  // namespace vcodec

using namespace vcodec;

void VirtualCodecPortWrite(std::uint32_t port, std::uint8_t value)
{
    LastAnswered = false;
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip) return;
    const std::uint32_t offset = port - Base.load(std::memory_order_relaxed);  // wraps high below the base
    if (!Lock(*chip)) return;
    if (offset == kIndexPort) {
        chip->index = value & ~kIndexInit;
    } else if (offset == kDataPort) {
        const std::uint8_t reg = SelectedRegister(*chip);
        const std::uint8_t writable = WritableBits(reg);
        Store(*chip, reg, static_cast<std::uint8_t>((chip->registers[reg] & ~writable) | (value & writable)));
    }
    Trace(*chip, port, value, true);
    Unlock(*chip);
    LastAnswered = StillMapped(chip);
}

std::uint8_t VirtualCodecPortRead(std::uint32_t port)
{
    LastAnswered = false;
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip) return kNoAnswer;
    const std::uint32_t offset = port - Base.load(std::memory_order_relaxed);
    if (!Lock(*chip)) return kNoAnswer;
    // Stays 0xFF for an offset above 3, yet such a read is still traced and counts as answered.
    std::uint8_t value = kNoAnswer;
    if (offset == kIndexPort)
        value = chip->index;
    else if (offset == kDataPort)
        value = chip->registers[SelectedRegister(*chip)];
    else if (offset <= kLastChipPort)
        value = kInertValue;
    Trace(*chip, port, value, false);
    Unlock(*chip);
    LastAnswered = StillMapped(chip);
    return LastAnswered ? value : kNoAnswer;
}

bool VirtualCodecAnswered() { return LastAnswered; }

std::uint8_t VirtualCodecPeek(std::uint8_t index)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    // Lock comes last in the condition, so a bad index returns without holding it.
    if (!chip || index >= kVirtualRegisterCount || !Lock(*chip)) return kNoAnswer;
    const std::uint8_t value = chip->registers[index];
    Unlock(*chip);
    return StillMapped(chip) ? value : kNoAnswer;
}

bool VirtualCodecPoke(std::uint8_t index, std::uint8_t value)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip || index >= kVirtualRegisterCount || !Lock(*chip)) return false;
    Store(*chip, index, value);
    Unlock(*chip);
    return StillMapped(chip);
}

bool VirtualCodecReset()
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip || !Lock(*chip)) return false;
    chip->index = 0;
    for (std::uint8_t reg = 0; reg < kVirtualRegisterCount; ++reg) Store(*chip, reg, PowerOnRegisters[reg]);
    Unlock(*chip);
    return StillMapped(chip);
}

bool VirtualCodecSetMode(int mode)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip || !Lock(*chip)) return false;
    const std::uint8_t modeAndId = chip->registers[kModeAndId];
    Store(*chip, kModeAndId, static_cast<std::uint8_t>(mode == 2 ? modeAndId | kMode2 : modeAndId & ~kMode2));
    Unlock(*chip);
    return StillMapped(chip);
}

std::uint32_t VirtualCodecChangeCount()
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    return chip ? std::atomic_ref(chip->changes).load(std::memory_order_acquire) & kChangeCountMask : 0;
}

bool VirtualCodecWaitForChange(std::uint32_t seen, std::int32_t timeoutMs, const std::uint32_t* end,
                               std::uint32_t endSeen)
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip) return false;
    std::atomic_ref counter(chip->changes);
    std::uint32_t now = counter.load(std::memory_order_acquire);
    if ((now & kChangeCountMask) != seen) return true;
    if (!(now & kChangeWatchers) &&
        !counter.compare_exchange_strong(now, now | kChangeWatchers, std::memory_order_relaxed))
        return (now & kChangeCountMask) != seen;
    WaitOnChangeWord(&chip->changes, seen | kChangeWatchers, end, endSeen, timeoutMs);
    return VirtualCodecChangeCount() != seen;
}

bool VirtualCodecRegisters(std::uint8_t (&registers)[kVirtualRegisterCount])
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip || !Lock(*chip)) return false;
    std::memcpy(registers, chip->registers, sizeof registers);
    Unlock(*chip);
    return StillMapped(chip);
}
