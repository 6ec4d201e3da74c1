#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ports/status.h"

// Port I/O. Ports are passed as 32-bit numbers so that base + 1 of the base
// 0xFFFF stays 0x10000: a port outside the 16-bit space is one where nothing
// answers (no port operation; a read gives 0xFF), never port 0.
//
// Only the pair last asked for with RequestPortAccess is reachable, and only
// once it is granted: an operation on any other port does nothing and a read
// gives 0xFF, as on an ISA bus where nothing answers. On the direct ports
// every thread holds its own grant (ioperm is per thread); a thread asks for
// it by itself on its first operation on the current pair.
//
// The backend (an object, platform/ports/backend.h) is chosen
// once, before the first port operation, from the environment variable
// TARVIK_PORTS: "hardware" (the default: the port service tarvik-portd when
// its socket, $TARVIK_PORTD_SOCKET or /run/tarvik/portd.sock, exists, else
// the ports directly), "direct" (the ports directly), or the name of a
// backend the program offers ("virtual", the virtual codec's; "alsa", the
// kernel driver's mixer controls). Where the program offers the kernel
// driver's row, "hardware" tries it first at each pair: where a card of the
// family sits at the base, its driver holds the ports and its controls serve
// the pair, with one line on stderr saying so (as "alsa" says it too); where
// such a card may hold the base but cannot be used, the pair is denied,
// never passed to the service or the ports.
// Without an explicit choice the first operation makes it; if that fails,
// the reason is printed once and every pair is denied with it.

class PortBackend;

void PortWriteByte(std::uint32_t port, std::uint8_t value);
std::uint8_t PortReadByte(std::uint32_t port);

// Asks for access to the ports first..last (both included) and makes that
// pair the current one. Ok when granted, else why not.
PortStatus RequestPortAccess(std::uint32_t first, std::uint32_t last);

// One register access on the current pair at `base`: the index write, then
// the data write or read. Through the port service it is one request, atomic
// across every client, answered within about a second; elsewhere it is the
// two port operations. Returns whether the access reached a granted pair and
// was answered: false after a denial, a refusal, a lost connection, no reply
// in time, or a virtual chip that does not answer (then the data access is
// not made and a read gives 0xFF). An empty bus at a granted pair answers:
// its 0xFF is the byte read, as the ports give it.
// A register the pair's backend does not cover (PortCoveredRegisters) is
// not reached at all: no access is made, none is answered, nothing is told.
// A read takes the bits the backend cannot read from `keep` (the kernel
// driver's controls cover a register's fields, not its reserved bits).
bool PortWriteRegister(std::uint32_t base, std::uint8_t index, std::uint8_t value);
bool PortReadRegister(std::uint32_t base, std::uint8_t index, std::uint8_t* value, std::uint8_t keep);

// Up to kPortBatchMax register writes in the order given, as one access:
// through the port service one request, which no other client's access
// splits; elsewhere each write's two port operations in turn, as
// PortWriteRegister makes them, stopping before the next write once the
// calling thread's waits are interrupted (platform/process/wait_interrupt.h).
// Returns whether every write was answered (those to registers the pair's
// backend does not cover are left out).
struct PortRegisterWrite {
    std::uint8_t index;
    std::uint8_t value;
};
constexpr std::size_t kPortBatchMax = 12;
bool PortWriteRegisters(std::uint32_t base, const PortRegisterWrite* writes, std::size_t count);

// The registers the current pair's backend reaches, a bit per register
// number: every one, but on the kernel driver's controls, which cover the
// registers every field of which has its control. PortUncoveredReason says
// why the others are not reached ("the kernel's driver has no control for
// this register (CS4231 - CMI8330/C3D)"), control bytes escaped; empty
// where every register is.
std::uint32_t PortCoveredRegisters();
std::string PortUncoveredReason();

// What other programs change on the current pair, where its backend tells
// (the kernel driver's control events, the port service's notices, the
// virtual codec's change count; not the direct ports): a descriptor that
// polls readable while changes may be pending, -1 where it has none; a wait
// for them of at most timeoutMs (-1: no deadline), which returns whether
// some may be pending (false at once where the backend tells none), and
// which PortEndChangeWait ends at once; and the registers changed
// since the reader's last call, a bit per register number. Each reader
// (the lock thread, the window's follower) gets every change once, whatever
// the other read. False when not answered, as a register access (a card
// gone away is a lost pair).
enum class PortChangeReader : int { Lock, Window };
constexpr int kPortChangeReaders = 2;
int PortChangeDescriptor();
// Readable while another reader took changes that `reader` has not read.
int PortUnreadChangesDescriptor(PortChangeReader reader);
bool PortTellsChanges();
bool PortWaitForChanges(PortChangeReader reader, std::int32_t timeoutMs);
// Ends the reader's wait for changes now, or its next one where it is not
// waiting (that returns at once, true only where changes are unread): for a
// thread that stops the reader or changes what it waits for. It takes no
// lock and waits for nothing.
void PortEndChangeWait(PortChangeReader reader);
bool PortReadChanges(std::uint32_t base, PortChangeReader reader, std::uint32_t* changed);

// Lets TARVIK_PORTS name a backend the program links (by the row's name),
// before the selection.
void OfferPortBackend(PortBackend& backend);
// Selects the backend TARVIK_PORTS names, `fallback` (a name as the variable
// takes it) when it is unset or empty. On a bad value or a backend that
// cannot serve (the virtual codec's unusable state file) returns false and
// sets *error to one line for stderr; no backend is then selected.
bool SelectPortBackendFromEnvironment(std::string* error, const char* fallback = "hardware");
// Null selects none: every pair is denied. Not while another thread performs
// port operations.
bool SelectPortBackend(PortBackend* backend, std::string* error = nullptr);
// The selected backend; null for none.
const PortBackend* CurrentPortBackend();

// Access that stops and comes back. A pair that is denied (a refused
// ioperm, the service's refusal, no backend) or lost (the connection to the
// service broke or gave no reply in time) gives one line on stderr, with
// the reason, and one call of the handler (if set) with answers = false. A
// lost pair is tried again, quietly, at most about once a second
// (kPortRetryAfter). When a
// pair answers again after a loss, a denial or a virtual chip that did not
// answer, the handler is called once with answers = true, and a later loss
// is told again. The handler runs on whichever thread saw the change, so it
// may only post.
using PortAccessHandler = void (*)(std::uint32_t firstPort, bool answers);
void SetPortAccessHandler(PortAccessHandler handler);
// The reason for the last denied pair, control bytes escaped, for the window
// that tells the user; empty while nothing was denied.
std::string LastPortDenial();
// Whether that pair was lost because the kernel driver's card went away
// (unbound, its module unloaded): the driver's row found no card there.
bool LastPortDenialIsCardGone();

// The rule for a lost pair, the same on every backend: for kPortRetryAfter
// after the loss every access on the pair answers nothing at once, with the
// loss's reason; then the next one tries again, the backend reaching the
// pair anew first. A pair asked for anew is tried at once. The rule goes by
// the steady clock, or by one a test drives (SetPortClock, testing.h).
constexpr auto kPortRetryAfter = std::chrono::seconds(1);
using PortClock = std::chrono::steady_clock::time_point (*)();
