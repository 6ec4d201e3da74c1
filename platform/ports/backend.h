#pragma once

// A port backend: how the port layer reaches a chip, as an object with its
// own state behind one interface of register accesses. The platform's own
// backends are below; a device model (the virtual codec) defines its own
// above the platform, and the program offers it (OfferPortBackend, ports.h).
// Only the port layer calls a backend, for a port of the current pair that
// fits in the 16-bit port space, and keeps the rules every backend shares:
// what each status comes to, the reports, and the retries after a loss.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ports/ports.h"
#include "platform/ports/status.h"

constexpr std::uint32_t kEveryRegister = ~std::uint32_t{0};

// What ends a backend's wait for changes besides the changes themselves:
// `descriptor` polls readable, or the futex word `word` (this process's own)
// no longer holds `seen`. The port layer makes both happen at once, so a
// backend waits on whichever its own wait can take with it.
struct PortWaitEnd {
    int descriptor = -1;
    const std::uint32_t* word = nullptr;
    std::uint32_t seen = 0;
};

class PortBackend {
public:
    virtual ~PortBackend() = default;

    // How TARVIK_PORTS names it; null for a backend the program selects itself.
    virtual const char* Name() const { return nullptr; }
    // Called when it is selected: Denied, with one line, where it cannot
    // serve (every pair is then denied).
    virtual PortStatus Select() { return {}; }
    // Told of every request for a pair while it is selected, whether or not
    // the pair can be reached (the tests' recorder keeps it).
    virtual void Requested(std::uint32_t, std::uint32_t) {}

    // Each access returns Ok; Denied with the reason where it refused (the
    // pair is denied until asked for again); Stopped where the caller's
    // waits were cut short; Silent where a chip did not answer; Uncovered for
    // a register it does not cover; NoCard or Lost with the reason where it
    // lost the pair (told once; the layer tries again, kPortRetryAfter, ports.h).
    virtual PortStatus OpenPair(std::uint32_t first, std::uint32_t last) = 0;
    // The try after a loss: reaches the current pair again before the
    // access that follows. Ok where nothing needs doing.
    virtual PortStatus Reopen() { return {}; }
    virtual PortStatus WriteRegister(std::uint32_t base, std::uint8_t index, std::uint8_t value) = 0;
    // Bits it cannot read (none a field of the driver's controls covers) come from `keep`.
    virtual PortStatus ReadRegister(std::uint32_t base, std::uint8_t index, std::uint8_t keep, std::uint8_t* value) = 0;
    // At most kPortBatchMax writes, as one access where the backend can.
    virtual PortStatus WriteRegisters(std::uint32_t base, const PortRegisterWrite* writes, std::size_t count) = 0;
    // A single port of the current pair, where it has ports of its own:
    // whether it was answered (a read that is not gives 0xFF).
    virtual bool WriteByte(std::uint32_t, std::uint8_t) { return false; }
    virtual bool ReadByte(std::uint32_t, std::uint8_t* value)
    {
        *value = 0xFF;
        return false;
    }

    // The registers of the open pair it reaches, a bit per register number,
    // and why not the others.
    virtual std::uint32_t Covered() { return kEveryRegister; }
    virtual std::string UncoveredReason() { return {}; }

    // What other programs change, where it tells: a descriptor that polls
    // readable while changes may be pending (-1 for none); a wait for them
    // of at most timeoutMs (-1: no deadline), which also ends as `end` says,
    // true when changes may be pending; and the registers changed since the
    // last look, a bit per register number (statuses as the accesses').
    virtual bool TellsChanges() { return false; }
    virtual int ChangeDescriptor() { return -1; }
    virtual bool WaitChanges(const PortWaitEnd& end, std::int32_t timeoutMs);
    virtual PortStatus ReadChanges(std::uint32_t* changed)
    {
        *changed = 0;
        return {};
    }

    // The kernel driver's own access (its mixer controls): TARVIK_PORTS=
    // hardware takes it for a pair where its card sits, OpenPair giving
    // NoCard only where no card may, and says so with Way().
    virtual bool DriversOwn() const { return false; }
    virtual std::string Way() { return {}; }
};

// A backend with ports of its own (the direct ports, the virtual chip, the
// tests' recorder), adapted once to register accesses: the index write, then
// the data access, with the pair held across them where it holds pairs
// against Tarvik's other processes.
class BytePortBackend : public PortBackend {
public:
    // With grantPerThread every thread asks for itself on its first
    // operation on the pair (ioperm), else each request asks, whatever the
    // pair.
    explicit BytePortBackend(bool grantPerThread = false) : grantPerThread_(grantPerThread) {}
    PortStatus OpenPair(std::uint32_t first, std::uint32_t last) final;
    PortStatus WriteRegister(std::uint32_t base, std::uint8_t index, std::uint8_t value) final;
    PortStatus ReadRegister(std::uint32_t base, std::uint8_t index, std::uint8_t keep, std::uint8_t* value) final;
    // Each write's two port operations in turn, stopping before the next
    // write once the calling thread's waits are interrupted.
    PortStatus WriteRegisters(std::uint32_t base, const PortRegisterWrite* writes, std::size_t count) final;
    bool WriteByte(std::uint32_t port, std::uint8_t value) final;
    bool ReadByte(std::uint32_t port, std::uint8_t* value) final;

protected:
    // Access to first..last: Ok, or Denied with the reason.
    virtual PortStatus Grant(std::uint32_t, std::uint32_t) { return {}; }
    virtual void Write(std::uint32_t port, std::uint8_t value) = 0;
    virtual std::uint8_t Read(std::uint32_t port) = 0;
    // Whether the calling thread's last operation was answered.
    virtual bool Answered() { return true; }
    // Holds the pair at `base` against Tarvik's other processes from the
    // index write to the data access: Ok, Stopped, or Lost with the reason
    // where it could not be held in time.
    virtual PortStatus HoldPair(std::uint32_t) { return {}; }
    virtual void ReleasePair() {}

private:
    bool Reaches(std::uint32_t port);
    bool ThreadHoldsGrant(std::uint64_t pair);

    const bool grantPerThread_;
    std::atomic<std::uint64_t> pair_{~std::uint64_t{0}};  // the pair granted, packed
};

// Tells a denial of first..last as the port layer tells every one: once
// per pair, on stderr and to the access handler.
void ReportPortDenial(std::uint32_t first, std::uint32_t last, const PortStatus& status);

// The real ports: ioperm, then outb and inb. Where the machine has no port
// instructions every pair is denied. Each register access holds its pair
// against Tarvik's other processes on the direct ports: a lock per base in
// a folder of root's own (/run/tarvik-ports), given up after a second.
// The bare ports, outside any pair of the layer's, for the port service,
// which keeps pairs of its own: ioperm for the calling thread (0, or the
// errno value it failed with), outb and inb.
int DirectPortGrant(std::uint32_t first, std::uint32_t last);
void DirectPortWrite(std::uint32_t port, std::uint8_t value);
std::uint8_t DirectPortRead(std::uint32_t port);
// What a refused ioperm denies a pair with: the errno's words, and what is missing.
PortStatus IopermRefused(int error);

class DirectPortBackend : public BytePortBackend {
public:
    DirectPortBackend() : BytePortBackend(true) {}
    const char* Name() const override { return "direct"; }
    PortStatus HoldPair(std::uint32_t base) override;
    void ReleasePair() override;

protected:
    PortStatus Grant(std::uint32_t first, std::uint32_t last) override;
    void Write(std::uint32_t port, std::uint8_t value) override { DirectPortWrite(port, value); }
    std::uint8_t Read(std::uint32_t port) override { return DirectPortRead(port); }
};
extern DirectPortBackend DirectPorts;
// For tests: the folder of the pairs' locks instead; it must be the
// caller's or root's, with no access for others.
void DirectPortsUseLockFolder(const char* path);

// tarvik-portd: one connection per process, made on the first request and
// on a new choice of socket. A broken connection is made again at once,
// once; after a loss the layer's rule holds (kPortRetryAfter, ports.h), and its try
// reopens the pair with a short deadline; a busy service (a limit of the
// moment) is such a loss. It tells of other clients' changes to the pair,
// from the service's notices. TARVIK_PORTS=hardware selects it where its
// socket exists.
extern PortBackend& ServicePorts;
void ServiceUseSocket(const char* path);

// The kernel driver's mixer controls (platform/ports/alsa.h), named alsa;
// in the library tarvik_alsa, which only the programs that offer it link.
// The drivers must be set first (AlsaUseDrivers). A thread of its own owns
// the card: it opens it, makes every access and reads its events (at most
// every 20 ms); a caller waits for it at most 300 ms (2 s for the opening,
// which reads alsa-lib's configuration), after which the pair is lost. Lost
// likewise when its card goes away (NoCard), until a try finds the card at
// the pair's base again.
extern PortBackend& AlsaPorts;
// Closes the card on its owner, for whoever used the ALSA layer beside it.
void AlsaPortsClosePair();
