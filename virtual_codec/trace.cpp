// The trace of port operations, kept in the chip's file.

#include <time.h>

#include <algorithm>

#include "virtual_codec/chip_file.h"

namespace vcodec {

// Takes no lock itself, yet the readers below lock around the same fields, so the caller must
// already hold the chip's lock.
void Trace(ChipFile& chip, std::uint32_t port, std::uint8_t value, bool isWrite)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const CallerIds& caller = Caller();
    const std::uint64_t seq = ++chip.lastSeq;
    chip.trace[seq % kTraceCapacity] = {
        seq,        std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec),
        caller.pid, caller.tid,
        port,       value,
        isWrite};
}

}  // namespace vcodec

using namespace vcodec;

// Copies entries newer than after, oldest first; passing the last seq received continues from
// there. A return of 0 is ambiguous, so answered tells nothing new (true) from a failed read
// (false).
std::size_t ReadVirtualTrace(std::uint64_t after, TraceEntry* out, std::size_t capacity, bool* answered)
{
    bool ignored = false;
    bool& read = answered ? *answered : ignored;
    read = false;
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip || !Lock(*chip)) return 0;
    const std::uint64_t last = chip->lastSeq;
    // The ring keeps the last kTraceCapacity entries: at last == kTraceCapacity the oldest is 1,
    // one later it is 2, since entry 1's slot was reused.
    const std::uint64_t oldest = last >= kTraceCapacity ? last - kTraceCapacity + 1 : 1;
    std::size_t count = 0;
    if (after < last)  // so that after + 1 cannot wrap
        for (std::uint64_t seq = std::max(after + 1, oldest); seq <= last && count < capacity; ++seq)
            out[count++] = chip->trace[seq % kTraceCapacity];
    Unlock(*chip);
    // Checked after the copy, so out may hold entries even when 0 is returned.
    read = StillMapped(chip);
    return read ? count : 0;
}

std::uint64_t VirtualTraceLastSeq()
{
    ChipFile* chip = Chip.load(std::memory_order_relaxed);
    if (!chip || !Lock(*chip)) return 0;
    const std::uint64_t last = chip->lastSeq;
    Unlock(*chip);
    return StillMapped(chip) ? last : 0;
}
