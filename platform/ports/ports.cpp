#include "platform/ports/ports.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process/wait_interrupt.h"
#include "platform/text/escape.h"
#include "platform/ports/backend.h"
#include "platform/ports/service_protocol.h"

namespace {

constexpr std::uint32_t kPortSpaceEnd = 0x10000;
constexpr std::uint8_t kNoAnswer = 0xFF;

// A pair packed into one word so that every thread sees it whole.
constexpr std::uint64_t kNoPair = ~std::uint64_t{0};
constexpr std::uint64_t Pack(std::uint32_t first, std::uint32_t last) { return std::uint64_t{first} << 32 | last; }
constexpr std::uint32_t First(std::uint64_t pair) { return static_cast<std::uint32_t>(pair >> 32); }
constexpr std::uint32_t Last(std::uint64_t pair) { return static_cast<std::uint32_t>(pair); }

std::mutex SelectionMutex;
std::atomic<bool> BackendChosen{false};
// The row chosen: the one TARVIK_PORTS names, or the one the hardware rule
// falls back on (the service or the direct ports). Under SelectionMutex.
const PortBackend* Chosen = nullptr;
// The row that serves the current pair: the chosen one, or the kernel
// driver's where the hardware rule found its card at the pair's base.
std::atomic<const PortBackend*> Backend{nullptr};  // none: every pair is denied
// The kernel driver's row where the hardware rule applies: TARVIK_PORTS=
// hardware, and the program offers such a row.
std::atomic<const PortBackend*> HardwareDriver{nullptr};
char SelectionFailure[256];  // why there is none; under SelectionMutex
// What TARVIK_PORTS may name besides "hardware": the platform's rows with a
// name, then those the program offers. Under SelectionMutex.
constexpr std::size_t kMaxBackends = 8;  // ample: a program offers one or two
const PortBackend* Named[kMaxBackends] = {&DirectPorts};
std::size_t NamedCount = 1;

// The pair last asked for, unless it cannot be reached at all (it does not
// fit, or there is no backend).
std::atomic<std::uint64_t> CurrentPair{kNoPair};

// The hardware grant of the calling thread: the pair it last tried, and how.
struct ThreadGrant {
    std::uint64_t pair = kNoPair;
    std::uint32_t status = 0;
};
thread_local ThreadGrant Grant;

// One report per pair, by its first port; port numbers above the 16-bit
// space share the last bit. A pair that answers again is told again.
std::atomic<std::uint64_t> Reported[kPortSpaceEnd / 64 + 1];
std::mutex DenialMutex;
char LastDenial[kPortReasonSize + 128];
bool LastDenialCardGone = false;  // under DenialMutex
std::atomic<PortAccessHandler> AccessHandler{nullptr};

// The pair whose last register access found no answer, as its first port
// + 1; 0 while every access is answered.
std::atomic<std::uint32_t> SilentPair{0};

// The changes each reader has not read yet: what another reader took from
// the backend (PortReadChanges).
std::atomic<std::uint32_t> Unread[kPortChangeReaders];

constexpr std::uint32_t kEveryRegister = ~std::uint32_t{0};
constexpr std::uint32_t RegisterBit(std::uint8_t index) { return index < 32 ? std::uint32_t{1} << index : 0; }

// What denies a pair besides an errno of ioperm.
constexpr std::uint32_t kOutsidePortSpace = ERANGE;
constexpr std::uint32_t kNoBackend = ENODEV;

std::uint32_t ReportKey(std::uint32_t first) { return first < kPortSpaceEnd ? first : kPortSpaceEnd; }

// False when the pair was told already.
bool ClaimReport(std::uint32_t first)
{
    const std::uint64_t bit = std::uint64_t{1} << (ReportKey(first) % 64);
    return (Reported[ReportKey(first) / 64].fetch_or(bit) & bit) == 0;
}

void ForgetReport(std::uint32_t first)
{
    Reported[ReportKey(first) / 64].fetch_and(~(std::uint64_t{1} << (ReportKey(first) % 64)));
}

void DescribeDenial(std::uint32_t status, char* text, std::size_t size)
{
    switch (status) {
    case kOutsidePortSpace:
        std::snprintf(text, size, "the pair does not fit in the 16-bit port space");
        break;
    case kNoBackend: {
        std::lock_guard hold(SelectionMutex);
        std::snprintf(text, size, "%s", SelectionFailure);
        break;
    }
    case EPERM:
        std::snprintf(text, size, "%s (needs CAP_SYS_RAWIO)", strerrordesc_np(EPERM));
        break;
    case ENOSYS:
        std::snprintf(text, size, "the kernel has no ioperm (built without CONFIG_X86_IOPL_IOPERM)");
        break;
    default:
        std::snprintf(text, size, "%s", strerrordesc_np(static_cast<int>(status)));
    }
}

// The line on stderr and the reason kept for the window. `why`, where given,
// says it instead of the status: the port service's reason, which comes from
// another process and so has its control bytes escaped, as has all of it.
void TellDenial(std::uint32_t first, std::uint32_t last, std::uint32_t status, const char* why)
{
    char reason[kPortReasonSize];
    if (why)
        std::snprintf(reason, sizeof reason, "%s", why);
    else
        DescribeDenial(status, reason, sizeof reason);
    const std::string shown = Escaped(reason);
    const PortBackend* serving = Backend.load(std::memory_order_relaxed);
    std::lock_guard hold(DenialMutex);
    LastDenialCardGone = status == ENODEV && serving && serving->driversOwn;
    std::snprintf(LastDenial, sizeof LastDenial, "no access to I/O ports 0x%x-0x%x: %s", first, last, shown.c_str());
    std::fprintf(stderr, "tarvik: %s\n", LastDenial);
}

void ReportDenial(std::uint32_t first, std::uint32_t last, std::uint32_t status, const char* why = nullptr)
{
    if (!ClaimReport(first)) return;
    TellDenial(first, last, status, why);
    if (const PortAccessHandler handler = AccessHandler.load()) handler(first, false);
}

void NoteNoAnswer(std::uint32_t first) { SilentPair.store(first + 1, std::memory_order_relaxed); }

// Returns `answered`. The first answer after silence tells the pair is back.
bool Settle(std::uint32_t first, bool answered)
{
    if (!answered) {
        NoteNoAnswer(first);
        return false;
    }
    if (SilentPair.load(std::memory_order_relaxed) == 0 || SilentPair.exchange(0) != first + 1) return true;
    ForgetReport(first);
    if (const PortAccessHandler handler = AccessHandler.load()) handler(first, true);
    return true;
}

// A backend whose grant is per thread (ioperm): each thread asks once per pair.
bool ThreadHoldsGrant(const PortBackend& backend, std::uint64_t pair)
{
    if (Grant.pair != pair) {
        Grant = {pair, backend.grant(First(pair), Last(pair))};
        if (Grant.status != 0) ReportDenial(First(pair), Last(pair), Grant.status);
    }
    return Grant.status == 0;
}

// The backend an operation on `port` reaches; null where it reaches none.
const PortBackend* Reached(std::uint32_t port)
{
    const std::uint64_t pair = CurrentPair.load(std::memory_order_relaxed);
    if (pair == kNoPair) return nullptr;
    const PortBackend* backend = Backend.load(std::memory_order_relaxed);
    if (!backend || port < First(pair) || port > Last(pair)) return nullptr;
    return !backend->grantPerThread || ThreadHoldsGrant(*backend, pair) ? backend : nullptr;
}

// Under SelectionMutex. Without a usable backend every pair is denied with
// `failure` as the reason.
bool Choose(const PortBackend* backend, std::string* error, std::string failure = "no port backend")
{
    if (backend && backend->open && !backend->open(&failure)) backend = nullptr;
    if (!backend) {
        std::snprintf(SelectionFailure, sizeof SelectionFailure, "%s", failure.c_str());
        if (error) *error = "tarvik: " + failure;
    }
    Chosen = backend;
    Backend = backend;
    HardwareDriver = nullptr;
    BackendChosen = true;
    return backend != nullptr;
}

// Under SelectionMutex: the offered row of the kernel driver, if any.
const PortBackend* OfferedDriver()
{
    for (std::size_t at = 0; at < NamedCount; ++at)
        if (Named[at]->driversOwn) return Named[at];
    return nullptr;
}

// The real ports: through the port service where its socket exists.
const PortBackend* HardwareOrService()
{
    const char* socket = std::getenv("TARVIK_PORTD_SOCKET");
    if (!socket || !*socket) socket = kPortdDefaultSocket;
    struct stat info{};
    if (stat(socket, &info) != 0 || !S_ISSOCK(info.st_mode)) return &DirectPorts;
    ServiceUseSocket(socket);
    return &ServicePorts;
}

// TARVIK_PORTS=hardware: the service or the direct ports, after the kernel
// driver's row (where the program offers one) at each pair.
bool ChooseHardware(std::string* error)
{
    const bool chosen = Choose(HardwareOrService(), error);
    HardwareDriver = OfferedDriver();
    return chosen;
}

// "hardware, direct or virtual"
std::string NamesForTarvikPorts()
{
    std::string names = "hardware";
    for (std::size_t at = 0; at < NamedCount; ++at)
        names += std::string(at + 1 == NamedCount ? " or " : ", ") + Named[at]->name;
    return names;
}

bool ChooseFromEnvironment(std::string* error, const char* fallback)
{
    const char* name = std::getenv("TARVIK_PORTS");
    if (!name || !*name) name = fallback;
    if (std::strcmp(name, "hardware") == 0) return ChooseHardware(error);
    for (std::size_t at = 0; at < NamedCount; ++at)
        if (std::strcmp(name, Named[at]->name) == 0) return Choose(Named[at], error);
    return Choose(nullptr, error,
                  "TARVIK_PORTS=" + Escaped(name) + ": unknown port backend (" + NamesForTarvikPorts() + ")");
}

// What a register access of a backend without ports came to. A refusal
// denies the pair until it is asked for again; a loss keeps it current, to
// be tried again; an access whose wait was cut short finds no answer and
// tells nothing.
bool SettleRequest(std::uint32_t base, std::uint32_t status, const char* reason)
{
    if (status == 0) return Settle(base, true);
    if (status == EOPNOTSUPP) return false;  // a register the pair does not cover: the pair is as it was
    if (status == EACCES) {
        std::uint64_t pair = Pack(base, base + 1);
        CurrentPair.compare_exchange_strong(pair, kNoPair);
    }
    if (status != EINTR) ReportDenial(base, base + 1, status, reason);
    return Settle(base, false);
}

void ChooseOnFirstUse()
{
    if (BackendChosen.load(std::memory_order_acquire)) return;
    std::lock_guard hold(SelectionMutex);
    if (!BackendChosen) ChooseFromEnvironment(nullptr, "hardware");
}

// A backend without ports takes register accesses only.
bool WriteByte(std::uint32_t port, std::uint8_t value)
{
    const PortBackend* backend = Reached(port);
    if (!backend || !backend->write) return false;
    backend->write(port, value);
    return !backend->answered || backend->answered();
}

bool ReadByte(std::uint32_t port, std::uint8_t* value)
{
    *value = kNoAnswer;
    const PortBackend* backend = Reached(port);
    if (!backend || !backend->read) return false;
    *value = backend->read(port);
    return !backend->answered || backend->answered();
}

// A register access of a backend with ports of its own (the index write,
// then the data access), with its pair held across them where the backend
// holds pairs against other processes.
template <typename Access>
bool HeldPairAccess(std::uint32_t base, Access access)
{
    const PortBackend* backend = Backend.load(std::memory_order_relaxed);
    if (!backend || !backend->holdPair) return access();
    if (!Reached(base)) return false;
    char reason[kPortReasonSize] = "";
    if (const std::uint32_t status = backend->holdPair(base, reason)) {
        if (status != EINTR) ReportDenial(base, base + 1, status, reason);
        return false;
    }
    const bool answered = access();
    backend->releasePair();
    return answered;
}

// The backend when it takes whole register accesses.
const PortBackend* RegisterBackend()
{
    const PortBackend* backend = Backend.load(std::memory_order_relaxed);
    return backend && backend->writeRegister ? backend : nullptr;
}

std::uint32_t CoveredBy(const PortBackend* backend)
{
    return backend && backend->covered ? backend->covered() : kEveryRegister;
}

// Whether an access to `index` may be made at all: not to a register the
// pair's backend does not cover, which finds no answer and tells nothing.
bool MayAccess(std::uint8_t index)
{
    return (CoveredBy(Backend.load(std::memory_order_relaxed)) & RegisterBit(index)) != 0;
}

// What opening a pair on a backend of whole register accesses came to: a
// refusal denies it, a loss keeps it current, to be tried again.
std::uint32_t SettleOpen(std::uint32_t first, std::uint32_t last, std::uint32_t status, const char* reason)
{
    CurrentPair = status == EACCES ? kNoPair : Pack(first, last);
    if (status != 0) {
        if (status != EINTR) ReportDenial(first, last, status, reason);
        NoteNoAnswer(first);
    }
    return status;
}

// The line that says the kernel's driver holds the pair and the way taken.
void TellDriversWay(const PortBackend& driver)
{
    PortReason way = "";
    driver.way(way);
    std::fprintf(stderr, "tarvik: %s\n", Escaped(way).c_str());
}

// The hardware rule's first step: the kernel driver's row where its card
// sits at the base. Returns whether it took the pair (with *status its
// opening's), else the chosen row serves it.
bool TakenByTheDriver(const PortBackend& driver, const PortBackend* chosen, std::uint32_t first, std::uint32_t last,
                      std::uint32_t* status)
{
    Backend = chosen;
    if (last != first + 1 || last >= kPortSpaceEnd) return false;
    PortReason reason = "";
    *status = driver.openPair(first, last, reason);
    // ENODEV only where no card of the family may hold the base. A card
    // that does but cannot be used (not opened, of a driver without a map,
    // one of two) denies the pair: the driver's ports are never touched.
    if (*status == ENODEV) return false;
    Backend = &driver;
    if (*status == 0) TellDriversWay(driver);
    SettleOpen(first, last, *status, reason);
    return true;
}

}  // namespace

void OfferPortBackend(const PortBackend& backend)
{
    std::lock_guard hold(SelectionMutex);
    if (std::find(Named, Named + NamedCount, &backend) == Named + NamedCount && NamedCount < kMaxBackends)
        Named[NamedCount++] = &backend;
}

bool SelectPortBackendFromEnvironment(std::string* error, const char* fallback)
{
    std::lock_guard hold(SelectionMutex);
    return ChooseFromEnvironment(error, fallback);
}

bool SelectPortBackend(const PortBackend* backend, std::string* error)
{
    std::lock_guard hold(SelectionMutex);
    return Choose(backend, error);
}

const PortBackend* CurrentPortBackend()
{
    ChooseOnFirstUse();
    return Backend;
}

std::uint32_t RequestPortAccess(std::uint32_t first, std::uint32_t last)
{
    ChooseOnFirstUse();
    const PortBackend* driver = HardwareDriver;
    if (driver) {
        const PortBackend* chosen = nullptr;
        {
            std::lock_guard hold(SelectionMutex);
            chosen = Chosen;
        }
        std::uint32_t opened = 0;
        if (TakenByTheDriver(*driver, chosen, first, last, &opened)) return opened;
    }
    const PortBackend* backend = Backend;
    std::uint32_t status = 0;
    if (last >= kPortSpaceEnd)
        status = kOutsidePortSpace;
    else if (!backend)
        status = kNoBackend;
    if (backend && backend->grant && !backend->grantPerThread) {
        const std::uint32_t granted = backend->grant(first, last);
        if (status == 0) status = granted;
    }
    if (status != 0) {
        CurrentPair = kNoPair;
        ReportDenial(first, last, status);
        return status;
    }

    const std::uint64_t pair = Pack(first, last);
    if (backend->openPair) {
        char reason[kPortReasonSize];
        const std::uint32_t opened = backend->openPair(first, last, reason);
        if (opened == 0 && backend->way) TellDriversWay(*backend);  // the card named, as the hardware rule names it
        return SettleOpen(first, last, opened, reason);
    }
    CurrentPair = pair;
    // A grant of the calling thread's; the others ask on their first use.
    return backend->grantPerThread && !ThreadHoldsGrant(*backend, pair) ? Grant.status : 0;
}

bool PortWriteRegister(std::uint32_t base, std::uint8_t index, std::uint8_t value)
{
    if (!MayAccess(index)) return false;
    const PortBackend* backend = RegisterBackend();
    if (!backend)
        return Settle(base, HeldPairAccess(base, [&] { return WriteByte(base, index) && WriteByte(base + 1, value); }));
    if (!Reached(base)) return Settle(base, false);
    char reason[kPortReasonSize];
    return SettleRequest(base, backend->writeRegister(index, value, reason), reason);
}

bool PortReadRegister(std::uint32_t base, std::uint8_t index, std::uint8_t* value, std::uint8_t keep)
{
    *value = kNoAnswer;
    if (!MayAccess(index)) return false;
    const PortBackend* backend = RegisterBackend();
    if (!backend)
        return Settle(base, HeldPairAccess(base, [&] { return WriteByte(base, index) && ReadByte(base + 1, value); }));
    if (!Reached(base)) return Settle(base, false);
    char reason[kPortReasonSize];
    return SettleRequest(base, backend->readRegister(index, keep, value, reason), reason);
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
    if (const PortBackend* backend = RegisterBackend()) {
        if (!Reached(base)) return Settle(base, false);
        char reason[kPortReasonSize];
        return SettleRequest(base, backend->writeRegisters(made, madeCount, reason), reason) && allMade;
    }
    bool answered = allMade;
    for (std::size_t at = 0; at < madeCount; ++at) {
        if (WaitsInterrupted()) return false;
        answered = PortWriteRegister(base, made[at].index, made[at].value) && answered;
    }
    return answered;
}

std::uint32_t PortCoveredRegisters() { return CoveredBy(Backend.load(std::memory_order_relaxed)); }

std::string PortUncoveredReason()
{
    const PortBackend* backend = Backend.load(std::memory_order_relaxed);
    if (!backend || !backend->uncoveredReason) return {};
    PortReason why = "";
    backend->uncoveredReason(why);
    return Escaped(why);
}

int PortChangeDescriptor()
{
    const PortBackend* backend = Backend.load(std::memory_order_relaxed);
    return backend && backend->changeDescriptor ? backend->changeDescriptor() : -1;
}

namespace {

// One per reader: readable while another reader took changes it has not read.
int UnreadDescriptor(int reader)
{
    static const std::array<int, kPortChangeReaders> descriptors = [] {
        std::array<int, kPortChangeReaders> made{};
        for (int& fd : made) fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return made;
    }();
    return descriptors[reader];
}

void TellUnread(int reader)
{
    const std::uint64_t one = 1;
    if (UnreadDescriptor(reader) >= 0) [[maybe_unused]] const ssize_t told = write(UnreadDescriptor(reader), &one, sizeof one);
}

void DrainUnread(int reader)
{
    std::uint64_t count;
    if (UnreadDescriptor(reader) >= 0) [[maybe_unused]] const ssize_t drained = read(UnreadDescriptor(reader), &count, sizeof count);
}

}  // namespace

int PortUnreadChangesDescriptor(PortChangeReader reader) { return UnreadDescriptor(static_cast<int>(reader)); }

bool PortTellsChanges()
{
    const PortBackend* backend = Backend.load(std::memory_order_relaxed);
    return backend && backend->readChanges && (backend->waitChanges || backend->changeDescriptor);
}

bool PortWaitForChanges(PortChangeReader reader, std::int32_t timeoutMs)
{
    const PortBackend* backend = Backend.load(std::memory_order_relaxed);
    if (!backend || !backend->readChanges) return false;
    const int own = static_cast<int>(reader);
    if (Unread[own].load(std::memory_order_relaxed) != 0) return true;
    // Only a reader of descriptors takes changes from another's wait.
    if (backend->waitChanges) return backend->waitChanges(timeoutMs);
    const int descriptor = backend->changeDescriptor ? backend->changeDescriptor() : -1;
    if (descriptor < 0) return false;
    pollfd waits[] = {{descriptor, POLLIN, 0}, {UnreadDescriptor(own), POLLIN, 0}};
    return poll(waits, waits[1].fd >= 0 ? 2 : 1, timeoutMs) > 0;
}

bool PortReadChanges(std::uint32_t base, PortChangeReader reader, std::uint32_t* changed)
{
    const int own = static_cast<int>(reader);
    DrainUnread(own);
    *changed = Unread[own].exchange(0);
    const PortBackend* backend = Backend.load(std::memory_order_relaxed);
    if (!backend || !backend->readChanges) return true;  // it tells of none
    if (!Reached(base)) return Settle(base, false);
    char reason[kPortReasonSize];
    std::uint32_t fresh = 0;
    const std::uint32_t status = backend->readChanges(&fresh, reason);
    for (int other = 0; other < kPortChangeReaders && fresh != 0; ++other)
        if (other != own && Unread[other].fetch_or(fresh) == 0) TellUnread(other);
    *changed |= fresh;
    // A chip of ports that does not answer is silent, not lost.
    if (!backend->writeRegister) return Settle(base, status == 0);
    return SettleRequest(base, status, reason);
}

void PortWriteByte(std::uint32_t port, std::uint8_t value) { WriteByte(port, value); }

std::uint8_t PortReadByte(std::uint32_t port)
{
    std::uint8_t value;
    ReadByte(port, &value);
    return value;
}

void SetPortAccessHandler(PortAccessHandler handler) { AccessHandler = handler; }

std::string LastPortDenial()
{
    std::lock_guard hold(DenialMutex);
    return LastDenial;
}

bool LastPortDenialIsCardGone()
{
    std::lock_guard hold(DenialMutex);
    return LastDenialCardGone;
}
