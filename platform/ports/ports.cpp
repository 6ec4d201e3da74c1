#include "platform/ports/ports.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process/wait_interrupt.h"
#include "platform/text/escape.h"
#include "platform/ports/backend.h"
#include "platform/ports/loss_retry.h"
#include "platform/ports/port_text.h"
#include "platform/ports/service_protocol.h"

namespace {

constexpr std::uint32_t kPortSpaceEnd = 0x10000;
constexpr std::uint8_t kNoAnswer = 0xFF;

// A pair packed into one word so that every thread sees it whole.
constexpr std::uint64_t kNoPair = ~std::uint64_t{0};
constexpr std::uint64_t Pack(std::uint32_t first, std::uint32_t last) { return std::uint64_t{first} << 32 | last; }
constexpr std::uint32_t First(std::uint64_t pair) { return static_cast<std::uint32_t>(pair >> 32); }
constexpr std::uint32_t Last(std::uint64_t pair) { return static_cast<std::uint32_t>(pair); }

constexpr std::uint32_t RegisterBit(std::uint8_t index) { return index < 32 ? std::uint32_t{1} << index : 0; }

// ---- What was chosen ---------------------------------------------------------------

constexpr std::size_t kMaxBackends = 8;  // ample: a program offers one or two

// The choice of backend, made under `mutex`; the operations read the atomics
// alone.
struct Selection {
    std::mutex mutex;
    std::atomic<bool> made{false};
    // The backend chosen: the one TARVIK_PORTS names, or the one the
    // hardware rule falls back on (the service or the direct ports).
    PortBackend* chosen = nullptr;
    // The backend that serves the current pair: the chosen one, or the
    // kernel driver's where the hardware rule found its card at the base.
    std::atomic<PortBackend*> serving{nullptr};  // none: every pair is denied
    // The kernel driver's backend where the hardware rule applies:
    // TARVIK_PORTS=hardware, and the program offers such a backend.
    std::atomic<PortBackend*> hardwareDriver{nullptr};
    char failure[kPortReasonSize] = "";  // why there is none
    // What TARVIK_PORTS may name besides "hardware": the platform's
    // backends with a name, then those the program offers.
    PortBackend* named[kMaxBackends] = {&DirectPorts};
    std::size_t namedCount = 1;
    // The pair last asked for, unless it cannot be reached at all (it does
    // not fit, there is no backend, or it was refused).
    std::atomic<std::uint64_t> pair{kNoPair};
};
Selection Selected;

// ---- What is told -----------------------------------------------------------------

// One report per pair, by its first port (port numbers above the 16-bit
// space share the last bit); a pair that answers again is told again. The
// last denial's text is kept under a mutex, the rest is atomic.
class Reports {
public:
    // Once per pair: one line on stderr and the handler with answers = false.
    void Deny(std::uint32_t first, std::uint32_t last, const PortStatus& status, const PortBackend* serving)
    {
        if (!Claim(first)) return;
        Tell(first, last, status, serving);
        if (const PortAccessHandler handler = handler_.load()) handler(first, false);
    }
    void NoteNoAnswer(std::uint32_t first) { silentPair_.store(first + 1, std::memory_order_relaxed); }
    // Returns `answered`. The first answer after silence tells the pair is back.
    bool Settle(std::uint32_t first, bool answered)
    {
        if (!answered) {
            NoteNoAnswer(first);
            return false;
        }
        if (silentPair_.load(std::memory_order_relaxed) == 0 || silentPair_.exchange(0) != first + 1) return true;
        Forget(first);
        if (const PortAccessHandler handler = handler_.load()) handler(first, true);
        return true;
    }
    void SetHandler(PortAccessHandler handler) { handler_ = handler; }
    std::string LastDenial()
    {
        std::lock_guard hold(mutex_);
        return lastDenial_;
    }
    bool LastDenialIsCardGone()
    {
        std::lock_guard hold(mutex_);
        return cardGone_;
    }

private:
    static std::uint32_t Key(std::uint32_t first) { return first < kPortSpaceEnd ? first : kPortSpaceEnd; }
    static std::uint64_t Bit(std::uint32_t first) { return std::uint64_t{1} << (Key(first) % 64); }
    // False when the pair was told already.
    bool Claim(std::uint32_t first) { return (reported_[Key(first) / 64].fetch_or(Bit(first)) & Bit(first)) == 0; }
    void Forget(std::uint32_t first) { reported_[Key(first) / 64].fetch_and(~Bit(first)); }
    // The line on stderr and the reason kept for the window, control bytes
    // escaped: a reason may come from another process (the port service).
    void Tell(std::uint32_t first, std::uint32_t last, const PortStatus& status, const PortBackend* serving)
    {
        const std::string shown = Escaped(status.reason);
        std::lock_guard hold(mutex_);
        cardGone_ = status.code == PortCode::NoCard && serving && serving->DriversOwn();
        std::snprintf(lastDenial_, sizeof lastDenial_, PortText("no access to I/O ports 0x%x-0x%x: %s"), first, last,
                      shown.c_str());
        std::fprintf(stderr, "tarvik: %s\n", lastDenial_);
    }

    std::atomic<std::uint64_t> reported_[kPortSpaceEnd / 64 + 1] = {};
    std::mutex mutex_;
    char lastDenial_[kPortReasonSize + 128] = "";  // under mutex_, as cardGone_
    bool cardGone_ = false;
    std::atomic<PortAccessHandler> handler_{nullptr};
    // The pair whose last register access found no answer, as its first
    // port + 1; 0 while every access is answered.
    std::atomic<std::uint32_t> silentPair_{0};
};
Reports Told;

// ---- Who reads the changes ---------------------------------------------------------

// The changes each reader has not read yet (what another reader took from
// the backend), and for each a descriptor, readable while it has some. Each
// reader also has a word that moves whenever its wait must end (unread
// changes, or another thread's PortEndChangeWait), for a backend whose wait
// is a futex rather than a poll.
class ChangeReaders {
public:
    int Descriptor(int reader)
    {
        MakeDescriptors();
        return descriptors_[reader];
    }
    bool HasUnread(int reader) const { return unread_[reader].load(std::memory_order_relaxed) != 0; }
    // What the reader has not read, now read.
    std::uint32_t Take(int reader)
    {
        std::uint64_t count;
        if (Descriptor(reader) >= 0) [[maybe_unused]]
            const ssize_t drained = read(Descriptor(reader), &count, sizeof count);
        return unread_[reader].exchange(0);
    }
    // What `reader` took from the backend, for the others.
    void Share(int reader, std::uint32_t fresh)
    {
        const std::uint64_t one = 1;
        for (int other = 0; other < kPortChangeReaders && fresh != 0; ++other)
            if (other != reader && unread_[other].fetch_or(fresh) == 0) {
                if (Descriptor(other) >= 0) [[maybe_unused]]
                    const ssize_t told = write(Descriptor(other), &one, sizeof one);
                EndWait(other);
            }
    }
    // Makes the reader's end descriptor readable and moves its word, waking
    // whoever waits on either.
    void EndWait(int reader)
    {
        MakeDescriptors();
        const std::uint64_t one = 1;
        if (endDescriptors_[reader] >= 0) [[maybe_unused]]
            const ssize_t told = write(endDescriptors_[reader], &one, sizeof one);
        std::atomic_ref(ends_[reader]).fetch_add(1);
        syscall(SYS_futex, &ends_[reader], FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
    // For the reader's own wait: whether its wait was ended since it last
    // looked (the end then taken), and what ends its next one.
    bool Ended(int reader, PortWaitEnd* end)
    {
        MakeDescriptors();
        const std::uint32_t now = std::atomic_ref(ends_[reader]).load();
        *end = {endDescriptors_[reader], &ends_[reader], now};
        if (std::exchange(endsSeen_[reader], now) == now) return false;
        std::uint64_t count;
        if (end->descriptor >= 0) [[maybe_unused]]
            const ssize_t drained = read(end->descriptor, &count, sizeof count);
        return true;
    }

private:
    void MakeDescriptors()
    {
        std::call_once(made_, [this] {
            for (int& fd : descriptors_) fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            for (int& fd : endDescriptors_) fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        });
    }

    std::once_flag made_;
    int descriptors_[kPortChangeReaders] = {};
    int endDescriptors_[kPortChangeReaders] = {};
    std::atomic<std::uint32_t> unread_[kPortChangeReaders] = {};
    alignas(4) std::uint32_t ends_[kPortChangeReaders] = {};  // futex words, used atomically
    std::uint32_t endsSeen_[kPortChangeReaders] = {};         // each by its reader's own wait
};
ChangeReaders Readers;

// What an access that was not made, or found no answer, comes to: a refusal
// denies the pair until it is asked for again; a loss keeps it current, to
// be tried again; a stop, a silent chip and an uncovered register tell
// nothing. False.
bool Unanswered(std::uint32_t base, const PortStatus& status)
{
    switch (status.code) {
    case PortCode::Ok:
    case PortCode::Uncovered:  // the pair is as it was
        return false;
    case PortCode::Denied: {
        std::uint64_t pair = Pack(base, base + 1);
        Selected.pair.compare_exchange_strong(pair, kNoPair);
        ReportPortDenial(base, base + 1, status);
        break;
    }
    case PortCode::NoCard:
    case PortCode::Lost: ReportPortDenial(base, base + 1, status); break;
    case PortCode::Stopped:
    case PortCode::Silent: break;
    }
    return Told.Settle(base, false);
}

// What an access the backend made came to.
bool Settled(std::uint32_t base, const PortStatus& status)
{
    if (status.ok()) return Told.Settle(base, true);
    if (status.lost()) PortLoss.Lose(status);
    return Unanswered(base, status);
}

// The backend an operation on `port` reaches; null where it reaches none.
PortBackend* Reached(std::uint32_t port)
{
    const std::uint64_t pair = Selected.pair.load(std::memory_order_relaxed);
    if (pair == kNoPair || port < First(pair) || port > Last(pair)) return nullptr;
    return Selected.serving.load(std::memory_order_relaxed);
}

// One register access on the pair at `base`, under the rule for a lost pair.
template <typename Access>
bool RegisterAccess(std::uint32_t base, Access access)
{
    PortBackend* backend = Reached(base);
    if (!backend) return Told.Settle(base, false);
    PortStatus status;
    if (!PortLoss.Admit(*backend, &status)) return Unanswered(base, status);
    return Settled(base, access(*backend));
}

// Under Selected.mutex. Without a usable backend every pair is denied with
// `failure` as the reason.
bool Choose(PortBackend* backend, std::string* error, std::string failure = "no port backend")
{
    if (backend) {
        const PortStatus selected = backend->Select();
        if (!selected.ok()) {
            failure = selected.reason;
            backend = nullptr;
        }
    }
    if (!backend) {
        std::snprintf(Selected.failure, sizeof Selected.failure, "%s", failure.c_str());
        if (error) *error = "tarvik: " + failure;
    }
    Selected.chosen = backend;
    Selected.serving = backend;
    Selected.hardwareDriver = nullptr;
    Selected.made = true;
    PortLoss.Forget();
    return backend != nullptr;
}

// Under Selected.mutex: the offered backend of the kernel driver, if any.
PortBackend* OfferedDriver()
{
    for (std::size_t at = 0; at < Selected.namedCount; ++at)
        if (Selected.named[at]->DriversOwn()) return Selected.named[at];
    return nullptr;
}

// The real ports: through the port service where its socket exists.
PortBackend* HardwareOrService()
{
    const char* socket = std::getenv("TARVIK_PORTD_SOCKET");
    if (!socket || !*socket) socket = kPortdDefaultSocket;
    struct stat info {};
    if (stat(socket, &info) != 0 || !S_ISSOCK(info.st_mode)) return &DirectPorts;
    ServiceUseSocket(socket);
    return &ServicePorts;
}

// TARVIK_PORTS=hardware: the service or the direct ports, after the kernel
// driver's backend (where the program offers one) at each pair.
bool ChooseHardware(std::string* error)
{
    const bool chosen = Choose(HardwareOrService(), error);
    Selected.hardwareDriver = OfferedDriver();
    return chosen;
}

// "hardware, direct or virtual"
std::string NamesForTarvikPorts()
{
    std::string names = "hardware";
    for (std::size_t at = 0; at < Selected.namedCount; ++at)
        names += std::string(at + 1 == Selected.namedCount ? " or " : ", ") + Selected.named[at]->Name();
    return names;
}

bool ChooseFromEnvironment(std::string* error, const char* fallback)
{
    const char* name = std::getenv("TARVIK_PORTS");
    if (!name || !*name) name = fallback;
    if (std::strcmp(name, "hardware") == 0) return ChooseHardware(error);
    for (std::size_t at = 0; at < Selected.namedCount; ++at)
        if (std::strcmp(name, Selected.named[at]->Name()) == 0) return Choose(Selected.named[at], error);
    return Choose(nullptr, error,
                  "TARVIK_PORTS=" + Escaped(name) + ": unknown port backend (" + NamesForTarvikPorts() + ")");
}

void ChooseOnFirstUse()
{
    if (Selected.made.load(std::memory_order_acquire)) return;
    std::lock_guard hold(Selected.mutex);
    if (!Selected.made) ChooseFromEnvironment(nullptr, "hardware");
}

// Byte operations reach a backend with ports of its own only.
bool WriteByte(std::uint32_t port, std::uint8_t value)
{
    PortBackend* backend = Reached(port);
    return backend && backend->WriteByte(port, value);
}

bool ReadByte(std::uint32_t port, std::uint8_t* value)
{
    *value = kNoAnswer;
    PortBackend* backend = Reached(port);
    return backend && backend->ReadByte(port, value);
}

std::uint32_t CoveredBy(PortBackend* backend) { return backend ? backend->Covered() : kEveryRegister; }

// Whether an access to `index` may be made at all: not to a register the
// pair's backend does not cover, which finds no answer and tells nothing.
bool MayAccess(std::uint8_t index)
{
    return (CoveredBy(Selected.serving.load(std::memory_order_relaxed)) & RegisterBit(index)) != 0;
}

// What opening a pair came to: a refusal denies it, a loss keeps it
// current, to be tried again.
PortStatus SettleOpen(std::uint32_t first, std::uint32_t last, PortStatus status)
{
    Selected.pair = status.code == PortCode::Denied ? kNoPair : Pack(first, last);
    if (status.ok()) return status;
    if (status.lost()) PortLoss.Lose(status);
    if (status.code != PortCode::Stopped && status.code != PortCode::Silent) ReportPortDenial(first, last, status);
    Told.NoteNoAnswer(first);
    return status;
}

// The line that says the kernel's driver holds the pair and the way taken.
void TellDriversWay(PortBackend& driver) { std::fprintf(stderr, "tarvik: %s\n", Escaped(driver.Way()).c_str()); }

// The hardware rule's first step: the kernel driver's backend where its
// card sits at the base. Returns whether it took the pair (with *status its
// opening's), else the chosen backend serves it.
bool TakenByTheDriver(PortBackend& driver, PortBackend* chosen, std::uint32_t first, std::uint32_t last,
                      PortStatus* status)
{
    Selected.serving = chosen;
    if (last != first + 1 || last >= kPortSpaceEnd) return false;
    *status = driver.OpenPair(first, last);
    // NoCard only where no card of the family may hold the base. A card
    // that does but cannot be used (not opened, of a driver without a map,
    // one of two) denies the pair: the driver's ports are never touched.
    if (status->code == PortCode::NoCard) return false;
    Selected.serving = &driver;
    if (status->ok()) TellDriversWay(driver);
    *status = SettleOpen(first, last, *status);
    return true;
}

// Why a pair cannot be asked for at all; Ok where it can.
PortStatus Unreachable(std::uint32_t last, const PortBackend* backend)
{
    if (last >= kPortSpaceEnd)
        return PortFailure(PortCode::Denied, "%s", PortText("the pair does not fit in the 16-bit port space"));
    if (backend) return {};
    std::lock_guard hold(Selected.mutex);
    return PortFailure(PortCode::Denied, "%s", Selected.failure);
}

}  // namespace

LossRetry PortLoss;

PortStatus PortFailure(PortCode code, const char* format, ...)
{
    PortStatus status;
    status.code = code;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(status.reason, sizeof status.reason, format, arguments);
    va_end(arguments);
    return status;
}

void ReportPortDenial(std::uint32_t first, std::uint32_t last, const PortStatus& status)
{
    Told.Deny(first, last, status, Selected.serving.load(std::memory_order_relaxed));
}

void OfferPortBackend(PortBackend& backend)
{
    std::lock_guard hold(Selected.mutex);
    if (std::find(Selected.named, Selected.named + Selected.namedCount, &backend) ==
            Selected.named + Selected.namedCount &&
        Selected.namedCount < kMaxBackends)
        Selected.named[Selected.namedCount++] = &backend;
}

bool SelectPortBackendFromEnvironment(std::string* error, const char* fallback)
{
    std::lock_guard hold(Selected.mutex);
    return ChooseFromEnvironment(error, fallback);
}

bool SelectPortBackend(PortBackend* backend, std::string* error)
{
    std::lock_guard hold(Selected.mutex);
    return Choose(backend, error);
}

const PortBackend* CurrentPortBackend()
{
    ChooseOnFirstUse();
    return Selected.serving;
}

PortStatus RequestPortAccess(std::uint32_t first, std::uint32_t last)
{
    ChooseOnFirstUse();
    PortLoss.Forget();  // a pair asked for anew is tried at once
    if (PortBackend* driver = Selected.hardwareDriver) {
        PortBackend* chosen = nullptr;
        {
            std::lock_guard hold(Selected.mutex);
            chosen = Selected.chosen;
        }
        PortStatus opened;
        if (TakenByTheDriver(*driver, chosen, first, last, &opened)) return opened;
    }
    PortBackend* backend = Selected.serving;
    if (backend) backend->Requested(first, last);
    if (PortStatus status = Unreachable(last, backend); !status.ok()) {
        Selected.pair = kNoPair;
        ReportPortDenial(first, last, status);
        return status;
    }
    PortStatus opened = backend->OpenPair(first, last);
    if (opened.ok() && backend->DriversOwn())
        TellDriversWay(*backend);  // the card named, as the hardware rule names it
    return SettleOpen(first, last, opened);
}

bool PortWriteRegister(std::uint32_t base, std::uint8_t index, std::uint8_t value)
{
    if (!MayAccess(index)) return false;
    return RegisterAccess(base, [&](PortBackend& backend) { return backend.WriteRegister(base, index, value); });
}

bool PortReadRegister(std::uint32_t base, std::uint8_t index, std::uint8_t* value, std::uint8_t keep)
{
    *value = kNoAnswer;
    if (!MayAccess(index)) return false;
    return RegisterAccess(base, [&](PortBackend& backend) { return backend.ReadRegister(base, index, keep, value); });
}

bool PortWriteRegisters(std::uint32_t base, const PortRegisterWrite* writes, std::size_t count)
{
    // The writes it may make; the others are left out, and not answered.
    PortRegisterWrite made[kPortBatchMax];
    std::size_t madeCount = 0;
    for (std::size_t at = 0; at < count && madeCount < kPortBatchMax; ++at)
        if (MayAccess(writes[at].index)) made[madeCount++] = writes[at];
    const bool allMade = madeCount == count;
    if (madeCount == 0) return allMade;
    return RegisterAccess(base, [&](PortBackend& backend) { return backend.WriteRegisters(base, made, madeCount); }) &&
           allMade;
}

std::uint32_t PortCoveredRegisters() { return CoveredBy(Selected.serving.load(std::memory_order_relaxed)); }

std::string PortUncoveredReason()
{
    PortBackend* backend = Selected.serving.load(std::memory_order_relaxed);
    return backend ? Escaped(backend->UncoveredReason()) : std::string{};
}

int PortChangeDescriptor()
{
    PortBackend* backend = Selected.serving.load(std::memory_order_relaxed);
    return backend ? backend->ChangeDescriptor() : -1;
}

int PortUnreadChangesDescriptor(PortChangeReader reader) { return Readers.Descriptor(static_cast<int>(reader)); }

bool PortBackend::WaitChanges(const PortWaitEnd& end, std::int32_t timeoutMs)
{
    // A backend that has lost its descriptor (a card gone away) still waits
    // for the end, or the deadline.
    pollfd waits[] = {{end.descriptor, POLLIN, 0}, {ChangeDescriptor(), POLLIN, 0}};
    return poll(waits, std::size(waits), timeoutMs) > 0 && waits[1].revents != 0;
}

bool PortTellsChanges()
{
    PortBackend* backend = Selected.serving.load(std::memory_order_relaxed);
    return backend && backend->TellsChanges();
}

bool PortWaitForChanges(PortChangeReader reader, std::int32_t timeoutMs)
{
    PortBackend* backend = Selected.serving.load(std::memory_order_relaxed);
    if (!backend || !backend->TellsChanges()) return false;
    const int own = static_cast<int>(reader);
    // An end is no change: the caller looks anew at what it waits for.
    PortWaitEnd end;
    if (Readers.Ended(own, &end)) return Readers.HasUnread(own);
    if (Readers.HasUnread(own)) return true;
    // Without a descriptor (eventfd refused) an end is seen within a second.
    constexpr std::int32_t kBlindWaitMs = 1000;
    if (end.descriptor < 0 && (timeoutMs < 0 || timeoutMs > kBlindWaitMs)) timeoutMs = kBlindWaitMs;
    const bool told = backend->WaitChanges(end, timeoutMs);
    Readers.Ended(own, &end);
    return told || Readers.HasUnread(own);
}

void PortEndChangeWait(PortChangeReader reader) { Readers.EndWait(static_cast<int>(reader)); }

bool PortReadChanges(std::uint32_t base, PortChangeReader reader, std::uint32_t* changed)
{
    const int own = static_cast<int>(reader);
    *changed = Readers.Take(own);
    PortBackend* backend = Selected.serving.load(std::memory_order_relaxed);
    if (!backend || !backend->TellsChanges()) return true;  // it tells of none
    return RegisterAccess(base, [&](PortBackend& serving) {
        std::uint32_t fresh = 0;
        PortStatus status = serving.ReadChanges(&fresh);
        Readers.Share(own, fresh);
        *changed |= fresh;
        return status;
    });
}

void PortWriteByte(std::uint32_t port, std::uint8_t value) { WriteByte(port, value); }

std::uint8_t PortReadByte(std::uint32_t port)
{
    std::uint8_t value;
    ReadByte(port, &value);
    return value;
}

void SetPortAccessHandler(PortAccessHandler handler) { Told.SetHandler(handler); }

std::string LastPortDenial() { return Told.LastDenial(); }

bool LastPortDenialIsCardGone() { return Told.LastDenialIsCardGone(); }
