#include "platform/ports/ports.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "platform/process/wait_interrupt.h"
#include "platform/text/escape.h"
#include "platform/ports/backends.h"
#include "platform/ports/service_protocol.h"
#include "virtual_codec/chip.h"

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
std::atomic<PortBackend> Backend{PortBackend::Hardware};
char SelectionFailure[256];  // why the backend is None; under SelectionMutex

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
char LastDenial[320];
std::atomic<PortAccessHandler> AccessHandler{nullptr};

// The pair whose last register access found no answer, as its first port
// + 1; 0 while every access is answered.
std::atomic<std::uint32_t> SilentPair{0};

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
    char reason[256];
    if (why)
        std::snprintf(reason, sizeof reason, "%s", why);
    else
        DescribeDenial(status, reason, sizeof reason);
    const std::string shown = Escaped(reason);
    std::lock_guard hold(DenialMutex);
    std::snprintf(LastDenial, sizeof LastDenial, "no access to I/O ports 0x%x-0x%x: %s", first, last, shown.c_str());
    std::fprintf(stderr, "tarvik: %s\n", LastDenial);
}

// A thread that defers its denials (the lock thread: a small stack, inside
// the register lock) leaves the first one it meets here, for a thread that
// reports to tell. The pair is told once whoever tells it.
thread_local bool DefersDenials = false;
enum DeferredState : int { kNothingDeferred, kDeferring, kDeferred };
std::atomic<int> DenialDeferred{kNothingDeferred};
std::uint64_t DeferredPair = kNoPair;            // written while kDeferring, read once kDeferred
std::uint32_t DeferredStatus = 0;
char DeferredReason[kServiceReasonSize] = "";    // empty: the status says it

void ReportDenial(std::uint32_t first, std::uint32_t last, std::uint32_t status, const char* why = nullptr)
{
    if (DefersDenials) {
        int expected = kNothingDeferred;
        // One at a time: a pair met while another waits to be told is met again.
        if (!DenialDeferred.compare_exchange_strong(expected, kDeferring, std::memory_order_acquire)) return;
        if (!ClaimReport(first)) {
            DenialDeferred.store(kNothingDeferred, std::memory_order_release);
            return;
        }
        DeferredPair = Pack(first, last);
        DeferredStatus = status;
        std::size_t length = 0;  // a bounded copy: nothing on the small stack but the bytes
        for (; why && why[length] && length + 1 < sizeof DeferredReason; ++length) DeferredReason[length] = why[length];
        DeferredReason[length] = '\0';
        DenialDeferred.store(kDeferred, std::memory_order_release);
    } else {
        if (!ClaimReport(first)) return;
        TellDenial(first, last, status, why);
    }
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

// ioperm grants the calling thread only, so each thread asks once per pair.
bool ThreadHoldsGrant(std::uint64_t pair)
{
    if (Grant.pair != pair) {
        Grant = {pair, HardwareGrantThisThread(First(pair), Last(pair))};
        if (Grant.status != 0) ReportDenial(First(pair), Last(pair), Grant.status);
    }
    return Grant.status == 0;
}

// Whether an operation on `port` reaches the backend.
bool Reachable(std::uint32_t port)
{
    const std::uint64_t pair = CurrentPair.load(std::memory_order_relaxed);
    if (pair == kNoPair) {
        // The pair may have been refused on a thread that defers; a granted
        // one is reported by each thread's own refused grant.
        ReportDeferredPortDenial();
        return false;
    }
    if (port < First(pair) || port > Last(pair)) return false;
    return Backend.load(std::memory_order_relaxed) != PortBackend::Hardware || ThreadHoldsGrant(pair);
}

// Under SelectionMutex. Without a usable backend every pair is denied with
// `failure` as the reason.
bool Choose(PortBackend backend, std::string failure, std::string* error)
{
    if (backend == PortBackend::Virtual && !OpenVirtualCodecFromEnvironment(&failure)) backend = PortBackend::None;
    if (backend == PortBackend::None) {
        std::snprintf(SelectionFailure, sizeof SelectionFailure, "%s", failure.c_str());
        if (error) *error = "tarvik: " + failure;
    }
    Backend = backend;
    BackendChosen = true;
    return backend != PortBackend::None;
}

// The real ports: through the port service where its socket exists.
PortBackend HardwareOrService()
{
    const char* socket = std::getenv("TARVIK_PORTD_SOCKET");
    if (!socket || !*socket) socket = kPortdDefaultSocket;
    struct stat info{};
    if (stat(socket, &info) != 0 || !S_ISSOCK(info.st_mode)) return PortBackend::Hardware;
    ServiceUseSocket(socket);
    return PortBackend::Service;
}

bool ChooseFromEnvironment(std::string* error, PortBackend fallback)
{
    const char* name = std::getenv("TARVIK_PORTS");
    if (!name || !*name) return Choose(fallback == PortBackend::Hardware ? HardwareOrService() : fallback,
                                       "no port backend", error);
    if (std::strcmp(name, "hardware") == 0) return Choose(HardwareOrService(), {}, error);
    if (std::strcmp(name, "direct") == 0) return Choose(PortBackend::Hardware, {}, error);
    if (std::strcmp(name, "virtual") == 0) return Choose(PortBackend::Virtual, {}, error);
    return Choose(PortBackend::None,
                  "TARVIK_PORTS=" + Escaped(name) + ": unknown port backend (hardware, direct or virtual)", error);
}

// What a call to the service came to. A refusal denies the pair until it is
// asked for again; a loss keeps it current, to be tried again; an access
// whose wait was cut short finds no answer and tells nothing.
bool SettleService(std::uint32_t base, std::uint32_t status, const char* reason)
{
    if (status == 0) return Settle(base, true);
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
    if (!BackendChosen) ChooseFromEnvironment(nullptr, PortBackend::Hardware);
}

bool WriteByte(std::uint32_t port, std::uint8_t value)
{
    if (!Reachable(port)) return false;
    switch (Backend.load(std::memory_order_relaxed)) {
    case PortBackend::Hardware:
        HardwareWrite(port, value);
        return true;
    case PortBackend::Virtual:
        VirtualCodecPortWrite(port, value);
        return VirtualCodecAnswered();
    case PortBackend::Recording:
        RecordWrite(port, value);
        return true;
    case PortBackend::Service:  // the service takes register accesses only
    case PortBackend::None:
        break;
    }
    return false;
}

bool ReadByte(std::uint32_t port, std::uint8_t* value)
{
    *value = kNoAnswer;
    if (!Reachable(port)) return false;
    switch (Backend.load(std::memory_order_relaxed)) {
    case PortBackend::Hardware:
        *value = HardwareRead(port);
        return true;
    case PortBackend::Virtual:
        *value = VirtualCodecPortRead(port);
        return VirtualCodecAnswered();
    case PortBackend::Recording:
        *value = RecordRead(port);
        return true;
    case PortBackend::Service:
    case PortBackend::None:
        break;
    }
    return false;
}

}  // namespace

bool SelectPortBackendFromEnvironment(std::string* error, PortBackend fallback)
{
    std::lock_guard hold(SelectionMutex);
    return ChooseFromEnvironment(error, fallback);
}

bool SelectPortBackend(PortBackend backend, std::string* error)
{
    std::lock_guard hold(SelectionMutex);
    return Choose(backend, "no port backend", error);
}

PortBackend CurrentPortBackend()
{
    ChooseOnFirstUse();
    return Backend;
}

std::uint32_t RequestPortAccess(std::uint32_t first, std::uint32_t last)
{
    ChooseOnFirstUse();
    const PortBackend backend = Backend;
    std::uint32_t status = 0;
    if (last >= kPortSpaceEnd)
        status = kOutsidePortSpace;
    else if (backend == PortBackend::None)
        status = kNoBackend;
    if (backend == PortBackend::Recording) {
        const std::uint32_t granted = RecordRequest(first, last);
        if (status == 0) status = granted;
    }
    if (status != 0) {
        CurrentPair = kNoPair;
        ReportDenial(first, last, status);
        return status;
    }

    const std::uint64_t pair = Pack(first, last);
    if (backend == PortBackend::Service) {
        char reason[kServiceReasonSize] = "the port service opens base port pairs only";
        status = last == first + 1 ? ServiceOpenPair(first, reason) : EACCES;
        CurrentPair = status == EACCES ? kNoPair : pair;  // a lost pair stays, to be tried again
        if (status != 0) {
            if (status != EINTR) ReportDenial(first, last, status, reason);
            NoteNoAnswer(first);
        }
        return status;
    }
    CurrentPair = pair;
    // The grant is the calling thread's; the others ask on their first use.
    return backend == PortBackend::Hardware && !ThreadHoldsGrant(pair) ? Grant.status : 0;
}

bool PortWriteRegister(std::uint32_t base, std::uint8_t index, std::uint8_t value)
{
    if (Backend.load(std::memory_order_relaxed) != PortBackend::Service)
        return Settle(base, WriteByte(base, index) && WriteByte(base + 1, value));
    if (!Reachable(base)) return Settle(base, false);
    char reason[kServiceReasonSize];
    return SettleService(base, ServiceWriteRegister(index, value, reason), reason);
}

bool PortReadRegister(std::uint32_t base, std::uint8_t index, std::uint8_t* value)
{
    *value = kNoAnswer;
    if (Backend.load(std::memory_order_relaxed) != PortBackend::Service)
        return Settle(base, WriteByte(base, index) && ReadByte(base + 1, value));
    if (!Reachable(base)) return Settle(base, false);
    char reason[kServiceReasonSize];
    return SettleService(base, ServiceReadRegister(index, value, reason), reason);
}

bool PortWriteRegisters(std::uint32_t base, const PortRegisterWrite* writes, std::size_t count)
{
    if (count == 0) return true;
    if (Backend.load(std::memory_order_relaxed) == PortBackend::Service) {
        if (!Reachable(base)) return Settle(base, false);
        char reason[kServiceReasonSize];
        return SettleService(base, ServiceWriteRegisters(writes, count, reason), reason);
    }
    bool answered = true;
    for (std::size_t at = 0; at < count; ++at) {
        if (WaitsInterrupted()) return false;
        answered = PortWriteRegister(base, writes[at].index, writes[at].value) && answered;
    }
    return answered;
}

void PortWriteByte(std::uint32_t port, std::uint8_t value) { WriteByte(port, value); }

std::uint8_t PortReadByte(std::uint32_t port)
{
    std::uint8_t value;
    ReadByte(port, &value);
    return value;
}

void SetPortAccessHandler(PortAccessHandler handler) { AccessHandler = handler; }

void DeferPortDenialsOnThisThread() { DefersDenials = true; }

void ReportDeferredPortDenial()
{
    if (DefersDenials || DenialDeferred.load(std::memory_order_acquire) != kDeferred) return;
    const std::uint64_t pair = DeferredPair;
    const std::uint32_t status = DeferredStatus;
    char reason[kServiceReasonSize];
    std::memcpy(reason, DeferredReason, sizeof reason);
    DenialDeferred.store(kNothingDeferred, std::memory_order_release);
    TellDenial(First(pair), Last(pair), status, reason[0] ? reason : nullptr);
}

std::string LastPortDenial()
{
    std::lock_guard hold(DenialMutex);
    return LastDenial;
}
