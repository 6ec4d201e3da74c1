// The kernel driver's mixer controls as a port backend: the ALSA access
// layer with the port layer's rules for a pair that goes away and comes
// back. One thread owns the pair: it opens it, makes every access and reads
// the card's events, so that alsa-lib and its plugins run on a stack of
// their own, one call at a time. Whoever asks (the window thread, the lock
// thread, the follower) waits for it at most kAnswerWithin: a plugin that
// blocks holds the owner, never them.

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/ports/alsa.h"
#include "platform/ports/backend.h"
#include "platform/process/wait_interrupt.h"

namespace {

using Clock = std::chrono::steady_clock;
// After a loss every access answers nothing at once until the next try.
constexpr auto kRetryAfter = std::chrono::seconds(1);
// A card answers an access within microseconds; the owner that has not
// answered in this time is held by something else (a plugin that blocks).
constexpr auto kAnswerWithin = std::chrono::milliseconds(300);
// Opening reads alsa-lib's configuration and looks at every card, which a
// slow machine takes a good part of a second for, once per pair.
constexpr auto kOpenWithin = std::chrono::milliseconds(2000);
// Events are read at most this often: a descriptor that stays readable (a
// plugin that floods) costs the owner 50 reads a second.
constexpr auto kEventSpacing = std::chrono::milliseconds(20);
// How often a waiting caller looks at whether its waits are cut short.
constexpr auto kInterruptLook = std::chrono::milliseconds(10);
constexpr std::uint32_t kEveryRegister = ~std::uint32_t{0};

static_assert(kAlsaReasonSize == kPortReasonSize);

void Copy(PortReason& to, const char* from) { std::snprintf(to, sizeof to, "%s", from); }

// ---- The owner's own state: only the owner thread touches it ----------------------

std::uint32_t PairBase = 0;
bool Closed = true;  // no card asked for, or closed: nothing of the ALSA layer is touched
bool Lost = false;  // since LostAt, with LostReason: the card went away, or none sat at the base
Clock::time_point LostAt;
PortReason LostReason = "";

// What the card the pair found covers, how it names itself and the line that
// says the way taken; kept while it is away, as it comes back the same. Read
// by whoever asks, so guarded by NamesMutex.
std::atomic<std::uint32_t> Covered{kEveryRegister};
// The owner outlives every static object (it is never joined), so what it
// shares with the others is never destroyed.
std::mutex& NamesMutex = *new std::mutex;
char CardName[128] = "";  // "CS4231 - CMI8330/C3D"
PortReason WayText = "";
// Whether the pair is lost, and why, for those who ask of its events.
std::atomic<bool> PairLost{false};
PortReason AwayReason = "";  // under NamesMutex

std::uint32_t Lose(std::uint32_t status, PortReason& reason)
{
    AlsaClosePair();
    Lost = true;
    LostAt = Clock::now();
    std::memcpy(LostReason, reason, sizeof LostReason);
    std::lock_guard hold(NamesMutex);
    std::memcpy(AwayReason, reason, sizeof AwayReason);
    PairLost = true;
    return status;
}

// A card that went away is a lost pair.
std::uint32_t Settled(std::uint32_t status, PortReason& reason)
{
    return status == ENODEV ? Lose(status, reason) : status;
}

std::uint32_t Open(PortReason& reason)
{
    const std::uint32_t status = AlsaOpenPair(PairBase, reason);
    if (status != 0) return Lose(status, reason);
    Lost = false;
    PairLost = false;
    const AlsaOpenedCard card = AlsaOpenCard();
    Covered = AlsaCoveredRegisters();
    std::lock_guard hold(NamesMutex);
    std::snprintf(CardName, sizeof CardName, "%.32s - %.80s", card.driver, card.name);
    std::snprintf(WayText, sizeof WayText,
                  "the kernel's driver holds 0x%x (%.32s - %.80s): through its mixer controls (ALSA %.48s)", PairBase,
                  card.driver, card.longName, card.device);
    return 0;
}

// 0 while the card is there; after a loss, the card looked for again once the try is due.
std::uint32_t Reachable(PortReason& reason)
{
    if (!Lost) return 0;
    if (Clock::now() - LostAt < kRetryAfter) {
        std::memcpy(reason, LostReason, sizeof reason);
        return ENOTCONN;
    }
    return Open(reason);
}

std::uint32_t OwnOpenPair(std::uint32_t first, PortReason& reason)
{
    Closed = false;
    PairBase = first;
    Covered = kEveryRegister;
    {
        std::lock_guard hold(NamesMutex);
        CardName[0] = '\0';
        WayText[0] = '\0';
    }
    return Open(reason);
}

std::uint32_t OwnWrite(std::uint8_t index, std::uint8_t value, PortReason& reason)
{
    if (const std::uint32_t status = Reachable(reason)) return status;
    return Settled(AlsaWriteRegister(index, value, reason), reason);
}

std::uint32_t OwnRead(std::uint8_t index, std::uint8_t keep, std::uint8_t* value, PortReason& reason)
{
    if (const std::uint32_t status = Reachable(reason)) return status;
    return Settled(AlsaReadRegister(index, keep, value, reason), reason);
}

// ---- What the owner is asked, and its answers ---------------------------------------

enum class Ask : std::uint8_t { Open, Write, Read, WriteBatch, Close, End };

struct Request {
    Ask ask = Ask::Open;
    std::uint32_t base = 0;
    std::uint8_t index = 0, value = 0, keep = 0;
    PortRegisterWrite writes[kPortBatchMax] = {};
    std::size_t count = 0;
    // The answer.
    std::uint32_t status = 0;
    PortReason reason = "";
};

// One request at a time: Free, then Asked by a caller, Working on the owner,
// Done for the caller to take. A caller that stops waiting leaves a request
// the owner has not taken Free, and one it works on Abandoned: the owner
// frees that when it is done.
enum class Slot : std::uint8_t { Free, Asked, Working, Done, Abandoned };

std::mutex& SlotMutex = *new std::mutex;
std::condition_variable& SlotChanged = *new std::condition_variable;
Slot State = Slot::Free;  // under SlotMutex, as the rest
Request Held;
// After a request that found no answer in time, every access answers
// nothing at once until then, as after a loss.
Clock::time_point SilentUntil;
PortReason SilentReason = "";
// Events read and not yet taken, and the first failure met reading them.
std::uint32_t ChangedUnread = 0;
std::uint32_t EventsFailed = 0;
PortReason EventsReason = "";

int OwnerWake = -1;    // the callers write it; the owner polls it
int ChangesReady = -1;  // readable while events wait to be taken
std::once_flag OwnerStarted;
std::atomic<bool> Owned{false};  // the owner runs

void Signal(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void Drain(int fd)
{
    std::uint64_t count;
    [[maybe_unused]] const ssize_t drained = read(fd, &count, sizeof count);
}

void Serve(Request& request)
{
    switch (request.ask) {
    case Ask::Open:
        request.status = OwnOpenPair(request.base, request.reason);
        break;
    case Ask::Write:
        request.status = OwnWrite(request.index, request.value, request.reason);
        break;
    case Ask::Read:
        request.status = OwnRead(request.index, request.keep, &request.value, request.reason);
        break;
    case Ask::WriteBatch:
        request.status = 0;
        for (std::size_t at = 0; at < request.count && request.status == 0; ++at)
            request.status = OwnWrite(request.writes[at].index, request.writes[at].value, request.reason);
        break;
    case Ask::Close:
    case Ask::End:
        AlsaClosePair();
        Closed = true;
        Lost = false;
        PairLost = false;
        request.status = 0;
        break;
    }
}

// Whether the request was the last (Ask::End).
bool ServeTheSlot()
{
    Request request;
    {
        std::lock_guard hold(SlotMutex);
        if (State != Slot::Asked) return false;
        request = Held;
        State = Slot::Working;
    }
    Serve(request);
    {
        std::lock_guard hold(SlotMutex);
        if (State == Slot::Abandoned) {
            State = Slot::Free;
        } else {
            Held = request;
            State = Slot::Done;
        }
    }
    SlotChanged.notify_all();
    return request.ask == Ask::End;
}

void ReadEvents()
{
    std::uint32_t changed = 0;
    PortReason reason = "";
    const std::uint32_t status = Settled(AlsaReadEvents(&changed, reason), reason);
    {
        std::lock_guard hold(SlotMutex);
        ChangedUnread |= changed;
        if (status != 0 && EventsFailed == 0) {
            EventsFailed = status;
            std::memcpy(EventsReason, reason, sizeof EventsReason);
        }
    }
    if (changed != 0 || status != 0) Signal(ChangesReady);
}

void* OwnTheCard(void*)
{
    auto nextEvents = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        const bool eventsDue = now >= nextEvents && !Lost && !Closed;
        const int events = eventsDue ? AlsaEventDescriptor() : -1;
        pollfd waits[] = {{OwnerWake, POLLIN, 0}, {events, POLLIN, 0}};
        const int timeout = eventsDue || Lost || Closed
                                ? -1
                                : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextEvents - now).count());
        if (poll(waits, 2, timeout) < 0) continue;
        if (waits[0].revents & POLLIN) {
            Drain(OwnerWake);
            if (ServeTheSlot()) return nullptr;
        }
        if (waits[1].revents & POLLIN) {
            ReadEvents();
            nextEvents = Clock::now() + kEventSpacing;
        }
    }
    return nullptr;
}

void EndTheOwner();

// The owner, started on the first request. It runs as long as the process
// (a plugin may hold it in a call at any time, so it is never joined), until
// the process returns from main.
bool OwnerRuns()
{
    std::call_once(OwnerStarted, [] {
        OwnerWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ChangesReady = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        pthread_t owner;
        const bool runs =
            OwnerWake >= 0 && ChangesReady >= 0 && pthread_create(&owner, nullptr, OwnTheCard, nullptr) == 0;
        if (runs) pthread_detach(owner);
        Owned = runs;
        // A program that returns from main closes the card on its owner,
        // which then ends, before the ALSA layer's own ends run.
        if (runs) std::atexit(EndTheOwner);
    });
    return Owned;
}

// Waits under `hold` until `ready`, the deadline, or the caller's waits cut
// short; whether `ready` came.
template <typename Ready>
bool WaitFor(std::unique_lock<std::mutex>& hold, Clock::time_point deadline, Ready ready)
{
    while (!ready()) {
        if (WaitsInterrupted() || Clock::now() >= deadline) return false;
        SlotChanged.wait_until(hold, std::min(deadline, Clock::now() + kInterruptLook));
    }
    return true;
}

// Under SlotMutex: a request that found no answer in time.
std::uint32_t NoAnswerInTime(Request& request)
{
    if (WaitsInterrupted()) return EINTR;
    SilentUntil = Clock::now() + kRetryAfter;
    std::snprintf(SilentReason, sizeof SilentReason,
                  "the kernel's driver's controls gave no answer within %lld ms",
                  static_cast<long long>((request.ask == Ask::Open ? kOpenWithin : kAnswerWithin).count()));
    Copy(request.reason, SilentReason);
    return ETIMEDOUT;
}

// Hands the request to the owner and waits for its answer, at most kAnswerWithin.
std::uint32_t AskTheOwner(Request& request)
{
    if (!OwnerRuns()) {
        Copy(request.reason, "cannot start the thread that reaches the card");
        return EAGAIN;
    }
    std::unique_lock hold(SlotMutex);
    if (Clock::now() < SilentUntil && request.ask != Ask::Close && request.ask != Ask::End) {
        Copy(request.reason, SilentReason);
        return ENOTCONN;
    }
    const auto deadline = Clock::now() + (request.ask == Ask::Open ? kOpenWithin : kAnswerWithin);
    if (!WaitFor(hold, deadline, [] { return State == Slot::Free; })) return NoAnswerInTime(request);
    Held = request;
    State = Slot::Asked;
    Signal(OwnerWake);
    if (!WaitFor(hold, deadline, [] { return State == Slot::Done; })) {
        State = State == Slot::Asked ? Slot::Free : Slot::Abandoned;
        SlotChanged.notify_all();
        return NoAnswerInTime(request);
    }
    request = Held;
    State = Slot::Free;
    SlotChanged.notify_all();
    return request.status;
}

void EndTheOwner()
{
    Request request;
    request.ask = Ask::End;
    if (AskTheOwner(request) == 0) Owned = false;
}

// ---- The backend's row ----------------------------------------------------------------

std::uint32_t OpenPair(std::uint32_t first, std::uint32_t, PortReason& reason)
{
    {
        std::lock_guard hold(SlotMutex);
        SilentUntil = {};  // a pair asked for anew is tried at once
        ChangedUnread = 0;
        EventsFailed = 0;
    }
    Request request;
    request.ask = Ask::Open;
    request.base = first;
    const std::uint32_t status = AskTheOwner(request);
    Copy(reason, request.reason);
    return status;
}

std::uint32_t WriteRegister(std::uint8_t index, std::uint8_t value, PortReason& reason)
{
    Request request;
    request.ask = Ask::Write;
    request.index = index;
    request.value = value;
    const std::uint32_t status = AskTheOwner(request);
    Copy(reason, request.reason);
    return status;
}

std::uint32_t ReadRegister(std::uint8_t index, std::uint8_t keep, std::uint8_t* value, PortReason& reason)
{
    Request request;
    request.ask = Ask::Read;
    request.index = index;
    request.keep = keep;
    request.value = keep;
    const std::uint32_t status = AskTheOwner(request);
    *value = status == 0 ? request.value : keep;
    Copy(reason, request.reason);
    return status;
}

// One request: the owner makes the writes in turn, stopping at the first that fails.
std::uint32_t WriteRegisters(const PortRegisterWrite* writes, std::size_t count, PortReason& reason)
{
    if (WaitsInterrupted()) return EINTR;
    Request request;
    request.ask = Ask::WriteBatch;
    request.count = std::min(count, kPortBatchMax);
    std::copy(writes, writes + request.count, request.writes);
    const std::uint32_t status = AskTheOwner(request);
    Copy(reason, request.reason);
    return status;
}

std::uint32_t CoveredRegisters() { return Covered; }

void UncoveredReason(PortReason& why)
{
    std::lock_guard hold(NamesMutex);
    std::snprintf(why, sizeof why,
                  "the kernel's driver has no control for this register (%.80s); while it is loaded only its controls "
                  "reach the chip: unloading it gives the ports back, and stops its sound",
                  CardName);
}

int ChangeDescriptor() { return PairLost || !Owned ? -1 : ChangesReady; }

// What the owner read of the card's events; no request, so no wait. While
// the card is away nothing answers.
std::uint32_t ReadChanges(std::uint32_t* changed, PortReason& reason)
{
    *changed = 0;
    std::lock_guard hold(SlotMutex);
    if (ChangesReady >= 0) Drain(ChangesReady);
    if (const std::uint32_t status = EventsFailed) {
        EventsFailed = 0;
        Copy(reason, EventsReason);
        return status;
    }
    if (PairLost) {
        std::lock_guard names(NamesMutex);
        Copy(reason, AwayReason);
        return ENOTCONN;
    }
    *changed = ChangedUnread;
    ChangedUnread = 0;
    return 0;
}

void Way(PortReason& text)
{
    std::lock_guard hold(NamesMutex);
    Copy(text, WayText);
}

}  // namespace

void AlsaPortsClosePair()
{
    if (!Owned) {
        AlsaClosePair();
        return;
    }
    Request request;
    request.ask = Ask::Close;
    AskTheOwner(request);
}

const PortBackend AlsaPorts = {
    .name = "alsa",
    .openPair = OpenPair,
    .writeRegister = WriteRegister,
    .readRegister = ReadRegister,
    .writeRegisters = WriteRegisters,
    .covered = CoveredRegisters,
    .uncoveredReason = UncoveredReason,
    .changeDescriptor = ChangeDescriptor,
    .readChanges = ReadChanges,
    .driversOwn = true,
    .way = Way,
};
