#pragma once

// A port backend: how the port layer reaches a chip, as a table of
// operations. The platform's own rows are below; a device model (the
// virtual codec) defines its row above the platform, and the program offers
// it (OfferPortBackend, ports.h). Only the port layer calls a row's
// operations, and only for a port of the current pair that fits in the
// 16-bit port space.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ports/ports.h"

constexpr std::size_t kPortReasonSize = 256;
using PortReason = char[kPortReasonSize];

struct PortBackend {
    // How TARVIK_PORTS names it; null for a row the program selects itself.
    const char* name = nullptr;
    // Called when the row is selected: false, with one line in *failure,
    // when it cannot serve (every pair is then denied). Null: nothing to do.
    bool (*open)(std::string* failure) = nullptr;

    // A backend with ports of its own. Access to first..last: 0, or an errno
    // value that denies the pair; with grantPerThread every thread asks for
    // itself on its first operation on the pair (ioperm), else each request
    // asks, whatever the pair. Null: always granted.
    std::uint32_t (*grant)(std::uint32_t first, std::uint32_t last) = nullptr;
    bool grantPerThread = false;
    void (*write)(std::uint32_t port, std::uint8_t value) = nullptr;
    std::uint8_t (*read)(std::uint32_t port) = nullptr;
    // Whether the calling thread's last operation was answered. Null: always.
    bool (*answered)() = nullptr;
    // Holds the pair at `base` against Tarvik's other processes from a
    // register access's index write to its data access: 0, EINTR where the
    // caller's waits were cut short (nothing is told), or another errno
    // value with the reason where it could not be held in time (told once,
    // as a lost pair). Null: nothing to hold.
    std::uint32_t (*holdPair)(std::uint32_t base, PortReason& reason) = nullptr;
    void (*releasePair)() = nullptr;

    // Or one that takes whole register accesses and no port operation (the
    // port service, the kernel driver's controls). Each returns 0; EACCES
    // with the reason where it refused (the pair is denied until asked for
    // again); EINTR where the caller's waits were cut short (nothing is
    // told); EOPNOTSUPP for a register it does not cover (nothing is told);
    // or another errno value with the reason where it lost the pair (told
    // once, tried again). Reasons are the row's own text; the port layer
    // escapes what it shows.
    std::uint32_t (*openPair)(std::uint32_t first, std::uint32_t last, PortReason& reason) = nullptr;
    std::uint32_t (*writeRegister)(std::uint8_t index, std::uint8_t value, PortReason& reason) = nullptr;
    // Bits it cannot read (none a field of the driver's controls covers) come from `keep`.
    std::uint32_t (*readRegister)(std::uint8_t index, std::uint8_t keep, std::uint8_t* value, PortReason& reason) = nullptr;
    std::uint32_t (*writeRegisters)(const PortRegisterWrite* writes, std::size_t count, PortReason& reason) = nullptr;

    // The registers of the open pair it reaches, a bit per register number,
    // and why not the others. Null: every register.
    std::uint32_t (*covered)() = nullptr;
    void (*uncoveredReason)(PortReason& why) = nullptr;
    // What other programs change: a descriptor that polls readable while
    // changes may be pending (-1 for none), and the registers changed since
    // the last look, a bit per register number (statuses as the accesses'
    // above). Null: it tells of none.
    int (*changeDescriptor)() = nullptr;
    std::uint32_t (*readChanges)(std::uint32_t* changed, PortReason& reason) = nullptr;
    // Or, instead of a descriptor, a wait of its own for at most timeoutMs
    // (the virtual codec's futex): true when changes may be pending.
    bool (*waitChanges)(std::int32_t timeoutMs) = nullptr;

    // The kernel driver's own access (its mixer controls): TARVIK_PORTS=
    // hardware takes it for a pair where its card sits, openPair giving
    // ENODEV only where no card may, and says so with `way`.
    bool driversOwn = false;
    void (*way)(PortReason& text) = nullptr;
};

// The real ports: ioperm, then outb and inb. Where the machine has no port
// instructions every pair is denied. Each register access holds its pair
// against Tarvik's other processes on the direct ports: a lock per base in
// a folder of root's own (/run/tarvik-ports), given up after a second.
extern const PortBackend DirectPorts;
// For tests: the folder of the pairs' locks instead; it must be the
// caller's or root's, with no access for others.
void DirectPortsUseLockFolder(const char* path);

// tarvik-portd: one connection per process, made on the first request and
// on a new choice of socket. A broken connection is made again at once,
// once; after a loss every access gives ENOTCONN and the same reason until
// a second has passed, then the next one tries again, reopening the pair,
// with a short deadline; a busy service (a limit of the moment) is such a
// loss. It tells of other clients' changes to the pair, from the service's
// notices. TARVIK_PORTS=hardware selects it where its socket exists.
extern const PortBackend ServicePorts;
void ServiceUseSocket(const char* path);

// The kernel driver's mixer controls (platform/ports/alsa.h), named alsa;
// in the library tarvik_alsa, which only the programs that offer it link.
// The drivers must be set first (AlsaUseDrivers). A thread of its own owns
// the card: it opens it, makes every access and reads its events (at most
// every 20 ms); a caller waits for it at most 300 ms (2 s for the opening,
// which reads alsa-lib's configuration), after which the pair is lost
// (ETIMEDOUT) and every access answers nothing at once for a second. Lost
// likewise when its card goes away, until a try about once a second finds
// the card at the pair's base again.
extern const PortBackend AlsaPorts;
// Closes the card on its owner, for whoever used the ALSA layer beside it.
void AlsaPortsClosePair();
