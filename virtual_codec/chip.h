#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A software CS4231A for machines without the chip. Its state lives in a
// file-backed shared mapping, so every process that maps the same file talks
// to the same chip and the chip outlives them. Each port operation is atomic
// across processes and is traced under the same lock, so the trace order is
// the order of effects.
//
// Ports, from the base: R0 index (bits 6-0 read back as written, bit 7 INIT
// reads 0), R1 data of the indexed register, R2 status and R3 PIO data
// (present, read 0, ignore writes). Every other port reads 0xFF.

constexpr std::uint32_t kVirtualCodecDefaultBase = 0x534;
constexpr int kVirtualRegisterCount = 32;
constexpr std::size_t kTraceCapacity = 65536;
constexpr const char* kVirtualCodecFileName = "tarvik-codec.state";

// 64-bit fields are 8-aligned on every ABI (i386 aligns them to 4 by
// default), so 32-bit and 64-bit processes lay the shared file out alike.
struct TraceEntry {
    alignas(8) std::uint64_t seq;     // 1 for the chip's first operation, then +1 each
    alignas(8) std::uint64_t timeNs;  // CLOCK_MONOTONIC
    std::int32_t pid;
    std::int32_t tid;
    std::uint32_t port;
    std::uint8_t value;  // written, or returned
    bool isWrite;
};

// The state file: $TARVIK_VIRTUAL_CODEC, else kVirtualCodecFileName in the
// runtime folder. The base: $TARVIK_VIRTUAL_BASE (hex), else 0x534. An empty
// variable counts as unset. Returns false with one line in *error.
bool OpenVirtualCodecFromEnvironment(std::string* error);
// That state file's path; empty, with *error, where the runtime folder fails.
std::string VirtualCodecStatePath(std::string* error);
// Maps `path`, creating it (mode 0600, never through a symbolic link) with
// the chip in its power-on state when it does not exist. A file of another
// size or format is refused and left as it is. Replaces the chip mapped
// before; not while port operations run.
bool OpenVirtualCodec(const std::string& path, std::uint32_t base, std::string* error);
bool VirtualCodecIsOpen();
std::uint32_t VirtualCodecBase();

// Port operations, traced. Without an open chip nothing answers.
void VirtualCodecPortWrite(std::uint32_t port, std::uint8_t value);
std::uint8_t VirtualCodecPortRead(std::uint32_t port);
// Whether the calling thread's last port operation found the chip: false
// without an open chip, while a holder keeps its lock past the waiter's
// patience, or once its file was cut short (a read then gave 0xFF). A port
// of no register answers 0xFF, as on the bus.
bool VirtualCodecAnswered();

// Direct access for the tool and the tests: no port operation, no trace.
// Each is false, having changed nothing, where the chip did not answer (as
// VirtualCodecAnswered); a peek then gives 0xFF.
std::uint8_t VirtualCodecPeek(std::uint8_t index);              // raw register 0..31
bool VirtualCodecPoke(std::uint8_t index, std::uint8_t value);  // past the read-only rules
bool VirtualCodecReset();                                       // power-on registers, MODE 2
bool VirtualCodecSetMode(int mode);                             // 1 or 2 (I12 bit 6)

// What other programs change: a count of changes of a register's byte,
// shared by every process that maps the chip (any port write, poke, reset or
// mode that changed a byte counts), and a wait for the count to move on from
// `seen`, for at most timeoutMs (-1: no deadline; a futex in the mapping,
// woken by the writer), which also ends once the futex word `end` of this
// process's (if given) no longer holds `endSeen`. The wait returns whether
// the count moved; no chip: false at once.
std::uint32_t VirtualCodecChangeCount();
bool VirtualCodecWaitForChange(std::uint32_t seen, std::int32_t timeoutMs, const std::uint32_t* end = nullptr,
                               std::uint32_t endSeen = 0);
// Every register's byte, under one take of the chip's lock; false when the
// chip does not answer.
bool VirtualCodecRegisters(std::uint8_t (&registers)[kVirtualRegisterCount]);

// Copies the traced operations with a sequence number above `after`, oldest
// first, at most `capacity` of them; returns how many. Operations older than
// the last kTraceCapacity are gone, so the first copied may lie further on.
// *answered, where given, is false when the chip did not answer (none copied).
std::size_t ReadVirtualTrace(std::uint64_t after, TraceEntry* out, std::size_t capacity, bool* answered = nullptr);
// The sequence number of the latest operation; 0 before the first.
std::uint64_t VirtualTraceLastSeq();
