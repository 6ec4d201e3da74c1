#pragma once

// The chip as it lies in the shared state file, and the calls the parts of
// the virtual codec share. Only virtual_codec/*.cpp include this.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "virtual_codec/chip.h"

namespace vcodec {

constexpr std::uint32_t kMagic = 0x53435654;  // "TVCS"
constexpr std::uint32_t kVersion = 3;         // 3: the lock word names its holder by thread id and start time

// The lock word: the holder thread's start time (clock ticks after boot, as
// /proc shows it) above its thread id. An id comes back after its thread
// ends, and a file left on disk across a reboot names threads of an earlier
// boot; the start time tells the holder from a new thread with its id. The
// top bit says that a waiter sleeps on the word (a futex on its low half,
// which lies first on x86 in 32-bit and 64-bit processes alike): the holder
// wakes the sleepers as it lets go.
constexpr int kLockTidBits = 22;  // thread ids stay below PID_MAX_LIMIT, 2^22
constexpr std::uint64_t kLockTidMask = (std::uint64_t{1} << kLockTidBits) - 1;
constexpr std::uint64_t kLockStartMask = (std::uint64_t{1} << (63 - kLockTidBits)) - 1;
constexpr std::uint64_t kLockSleepers = std::uint64_t{1} << 63;

// The whole chip as it lies in the file. Zero-filled when made, then set up;
// the magic is written last. 32-bit and 64-bit processes share one file, so
// the layout is fixed: 64-bit fields 8-aligned on every ABI.
struct ChipFile {
    std::uint32_t magic;
    std::uint32_t version;
    alignas(8) std::uint64_t size;
    alignas(8) std::uint64_t lock;  // 0 when free, else the holder's name (above)
    std::uint8_t index;             // R0 as written, without INIT
    std::uint8_t registers[kVirtualRegisterCount];
    std::uint8_t unused[3];
    // Counts the changes of a register's byte (kChangeCountMask), with the
    // top bit set while a watcher sleeps on it (a futex). It lies in what
    // was padding before it, zero in every file made: older files open as
    // they are, and older programs leave it alone.
    std::uint32_t changes;
    alignas(8) std::uint64_t lastSeq;
    TraceEntry trace[kTraceCapacity];
};
static_assert(std::is_trivially_copyable_v<ChipFile>);
static_assert(sizeof(TraceEntry) == 32 && offsetof(TraceEntry, pid) == 16 && offsetof(TraceEntry, isWrite) == 29);
static_assert(offsetof(ChipFile, lock) == 16 && offsetof(ChipFile, changes) == 60 &&
              offsetof(ChipFile, lastSeq) == 64 && offsetof(ChipFile, trace) == 72);
constexpr std::uint32_t kChangeWatchers = std::uint32_t{1} << 31;
constexpr std::uint32_t kChangeCountMask = kChangeWatchers - 1;
static_assert(sizeof(ChipFile) == 72 + 32 * kTraceCapacity);
// The lock word is shared across processes: it must be a lock-free atomic
// where it lies (cmpxchg8b on i686).
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
static_assert(offsetof(ChipFile, lock) % std::atomic_ref<std::uint64_t>::required_alignment == 0);

constexpr std::uint32_t kLastChipPort = 3;  // R2 status and R3 PIO: present, inert

// Power-on values, except I12: MODE 2, as a driver leaves the chip for us.
constexpr std::uint8_t PowerOnRegisters[kVirtualRegisterCount] = {
    0x00, 0x00, 0x88, 0x88, 0x88, 0x88, 0x80, 0x80,  // I0-I7
    0x00, 0x08, 0x00, 0x00, 0xca, 0x00, 0x00, 0x00,  // I8-I15
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // I16-I23
    0x00, 0xa0, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x00,  // I24-I31
};

// The mapped chip (nullptr until one is open, or once its file was cut short
// under the mapping) and the base it answers at.
extern std::atomic<ChipFile*> Chip;
extern std::atomic<std::uint32_t> Base;

// Whether `chip` is still the chip after an access to it: false when the
// access found the file cut short, and what it read is not the chip's.
inline bool StillMapped(const ChipFile* chip) { return Chip.load(std::memory_order_relaxed) == chip; }

// The calling thread's ids and its name in the lock word, kept per thread:
// they come from system calls and /proc, and a port operation must stay cheap.
struct CallerIds {
    pid_t pid = 0;
    pid_t tid = 0;
    std::uint64_t lockName = 0;
};
const CallerIds& Caller();
void ForgetCallerIdsInForkedChild();

// The chip's lock, held for each port operation and each direct access.
// False when the holder did not let go in time: the access must not touch
// the chip (reads give 0xFF).
[[nodiscard]] bool Lock(ChipFile& chip);
void Unlock(ChipFile& chip);

// Counts a change of a register's byte and wakes whoever watches; under the lock.
void NoteRegisterChange(ChipFile& chip);

// Appends one port operation to the trace; under the lock.
void Trace(ChipFile& chip, std::uint32_t port, std::uint8_t value, bool isWrite);

}  // namespace vcodec
