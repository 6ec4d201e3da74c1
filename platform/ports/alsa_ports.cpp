// The kernel driver's mixer controls as a port backend: the ALSA access
// layer behind the port layer's interface. One thread owns the pair: it
// opens it, makes every access and reads the card's events, so that
// alsa-lib and its plugins run on a stack of their own, one call at a time.
// Whoever asks (the window thread, the lock thread, the follower) waits for
// it at most kAnswerWithin: a plugin that blocks holds the owner, never
// them. A card that goes away, or an owner that does not answer in time, is
// a lost pair, which the port layer tries again.

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/ports/alsa.h"
#include "platform/ports/backend.h"
#include "platform/ports/port_text.h"
#include "platform/process/wait_interrupt.h"

namespace {

using Clock = std::chrono::steady_clock;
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

void Copy(char (&to)[kPortReasonSize], const char* from) { std::snprintf(to, sizeof to, "%s", from); }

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

// What the owner is asked, and its answers.
enum class Ask : std::uint8_t { Open, Reopen, Write, Read, WriteBatch, Close, End };

struct Request {
    Ask ask = Ask::Open;
    std::uint32_t base = 0;
    std::uint8_t index = 0, value = 0, keep = 0;
    PortRegisterWrite writes[kPortBatchMax] = {};
    std::size_t count = 0;
    PortStatus status;  // the answer
};

// One request at a time: Free, then Asked by a caller, Working on the owner,
// Done for the caller to take. A caller that stops waiting leaves a request
// the owner has not taken Free, and one it works on Abandoned: the owner
// frees that when it is done.
enum class Slot : std::uint8_t { Free, Asked, Working, Done, Abandoned };

// The card, its owner thread and what the callers share with it. The owner
// outlives every static object (it is never joined), so this is never
// destroyed.
class CardOwner {
public:
    PortStatus AskTheOwner(Request& request);
    void ForgetThePair();

    // What the card the pair found covers, how it names itself and the line
    // that says the way taken; kept while it is away, as it comes back the
    // same. Read by whoever asks, so guarded by namesMutex.
    std::atomic<std::uint32_t> covered{kEveryRegister};
    std::mutex namesMutex;
    char cardName[128] = "";  // "CS4231 - CMI8330/C3D"
    char wayText[kPortReasonSize] = "";
    // Whether the pair is lost, and why, for those who ask of its events.
    std::atomic<bool> pairLost{false};
    char awayReason[kPortReasonSize] = "";  // under namesMutex

    std::mutex slotMutex;
    // Events read and not yet taken, and the first failure met reading them.
    std::uint32_t changedUnread = 0;  // under slotMutex, as the next
    PortStatus eventsFailed;
    int changesReady = -1;           // readable while events wait to be taken
    std::atomic<bool> owned{false};  // the owner runs

private:
    // ---- The owner's own state and work: only the owner thread touches it
    PortStatus Lose(const PortStatus& status);
    PortStatus Settled(const PortStatus& status) { return status.code == PortCode::NoCard ? Lose(status) : status; }
    PortStatus Open();
    PortStatus Reachable();
    PortStatus OwnOpenPair(std::uint32_t first);
    PortStatus OwnWrite(std::uint8_t index, std::uint8_t value);
    PortStatus OwnRead(std::uint8_t index, std::uint8_t keep, std::uint8_t* value);
    void Serve(Request& request);
    bool ServeTheSlot();
    void ReadEvents();
    static void* OwnTheCard(void* self);
    bool OwnerRuns();
    template <typename Ready>
    bool WaitFor(std::unique_lock<std::mutex>& hold, Clock::time_point deadline, Ready ready);
    PortStatus NoAnswerInTime(const Request& request);

    std::uint32_t pairBase_ = 0;
    bool closed_ = true;     // no card asked for, or closed: nothing of the ALSA layer is touched
    bool cardOpen_ = false;  // else lost, with lostReason_: the card went away, or none sat at the base
    PortStatus lostReason_;

    std::condition_variable slotChanged_;
    Slot state_ = Slot::Free;  // under slotMutex, as the next
    Request held_;
    int ownerWake_ = -1;  // the callers write it; the owner polls it
    std::once_flag ownerStarted_;
};

PortStatus CardOwner::Lose(const PortStatus& status)
{
    AlsaClosePair();
    cardOpen_ = false;
    lostReason_ = status;
    std::lock_guard hold(namesMutex);
    Copy(awayReason, status.reason);
    pairLost = true;
    return status;
}

PortStatus CardOwner::Open()
{
    const PortStatus status = AlsaOpenPair(pairBase_);
    if (!status.ok()) return Lose(status);
    cardOpen_ = true;
    pairLost = false;
    const AlsaOpenedCard card = AlsaOpenCard();
    covered = AlsaCoveredRegisters();
    std::lock_guard hold(namesMutex);
    std::snprintf(cardName, sizeof cardName, "%.32s - %.80s", card.driver, card.name);
    std::snprintf(wayText, sizeof wayText,
                  PortText("the kernel's driver holds 0x%x (%.32s - %.80s): through its mixer controls (ALSA %.48s)"),
                  pairBase_, card.driver, card.longName, card.device);
    return status;
}

// Ok while the card is there, or while none was asked for (the ALSA layer
// then says so); after a loss, the loss until the port layer's try.
PortStatus CardOwner::Reachable() { return cardOpen_ || closed_ ? PortStatus{} : lostReason_; }

PortStatus CardOwner::OwnOpenPair(std::uint32_t first)
{
    closed_ = false;
    pairBase_ = first;
    covered = kEveryRegister;
    {
        std::lock_guard hold(namesMutex);
        cardName[0] = '\0';
        wayText[0] = '\0';
    }
    return Open();
}

PortStatus CardOwner::OwnWrite(std::uint8_t index, std::uint8_t value)
{
    if (PortStatus status = Reachable(); !status.ok()) return status;
    return Settled(AlsaWriteRegister(index, value));
}

PortStatus CardOwner::OwnRead(std::uint8_t index, std::uint8_t keep, std::uint8_t* value)
{
    if (PortStatus status = Reachable(); !status.ok()) return status;
    return Settled(AlsaReadRegister(index, keep, value));
}

void CardOwner::Serve(Request& request)
{
    switch (request.ask) {
    case Ask::Open: request.status = OwnOpenPair(request.base); break;
    case Ask::Reopen:
        // A card the pair found again is the same card: a loss of another
        // kind (a card there but not usable) is still a loss.
        request.status = cardOpen_ ? PortStatus{} : Open();
        if (request.status.code == PortCode::Denied) request.status.code = PortCode::Lost;
        break;
    case Ask::Write: request.status = OwnWrite(request.index, request.value); break;
    case Ask::Read: request.status = OwnRead(request.index, request.keep, &request.value); break;
    case Ask::WriteBatch:
        request.status = {};
        for (std::size_t at = 0; at < request.count && request.status.ok(); ++at)
            request.status = OwnWrite(request.writes[at].index, request.writes[at].value);
        break;
    case Ask::Close:
    case Ask::End:
        AlsaClosePair();
        closed_ = true;
        cardOpen_ = false;
        pairLost = false;
        request.status = {};
        break;
    }
}

// Whether the request was the last (Ask::End).
bool CardOwner::ServeTheSlot()
{
    Request request;
    {
        std::lock_guard hold(slotMutex);
        if (state_ != Slot::Asked) return false;
        request = held_;
        state_ = Slot::Working;
    }
    Serve(request);
    {
        std::lock_guard hold(slotMutex);
        if (state_ == Slot::Abandoned) {
            state_ = Slot::Free;
        } else {
            held_ = request;
            state_ = Slot::Done;
        }
    }
    slotChanged_.notify_all();
    return request.ask == Ask::End;
}

void CardOwner::ReadEvents()
{
    std::uint32_t changed = 0;
    const PortStatus status = Settled(AlsaReadEvents(&changed));
    {
        std::lock_guard hold(slotMutex);
        changedUnread |= changed;
        if (!status.ok() && eventsFailed.ok()) eventsFailed = status;
    }
    if (changed != 0 || !status.ok()) Signal(changesReady);
}

void* CardOwner::OwnTheCard(void* self)
{
    CardOwner& owner = *static_cast<CardOwner*>(self);
    auto nextEvents = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        const bool idle = !owner.cardOpen_ || owner.closed_;
        const bool eventsDue = now >= nextEvents && !idle;
        const int events = eventsDue ? AlsaEventDescriptor() : -1;
        pollfd waits[] = {{owner.ownerWake_, POLLIN, 0}, {events, POLLIN, 0}};
        const int timeout =
            eventsDue || idle
                ? -1
                : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextEvents - now).count());
        if (poll(waits, 2, timeout) < 0) continue;
        if (waits[0].revents & POLLIN) {
            Drain(owner.ownerWake_);
            if (owner.ServeTheSlot()) return nullptr;
        }
        if (waits[1].revents & POLLIN) {
            owner.ReadEvents();
            nextEvents = Clock::now() + kEventSpacing;
        }
    }
    return nullptr;
}

void EndTheOwner();

// The owner, started on the first request. It runs as long as the process
// (a plugin may hold it in a call at any time, so it is never joined), until
// the process returns from main.
bool CardOwner::OwnerRuns()
{
    std::call_once(ownerStarted_, [this] {
        ownerWake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        changesReady = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        pthread_t owner;
        const bool runs =
            ownerWake_ >= 0 && changesReady >= 0 && pthread_create(&owner, nullptr, OwnTheCard, this) == 0;
        if (runs) pthread_detach(owner);
        owned = runs;
        // A program that returns from main closes the card on its owner,
        // which then ends, before the ALSA layer's own ends run.
        if (runs) std::atexit(EndTheOwner);
    });
    return owned;
}

// Waits under `hold` until `ready`, the deadline, or the caller's waits cut
// short; whether `ready` came.
template <typename Ready>
bool CardOwner::WaitFor(std::unique_lock<std::mutex>& hold, Clock::time_point deadline, Ready ready)
{
    while (!ready()) {
        if (WaitsInterrupted() || Clock::now() >= deadline) return false;
        slotChanged_.wait_until(hold, std::min(deadline, Clock::now() + kInterruptLook));
    }
    return true;
}

Clock::duration Within(const Request& request) { return request.ask == Ask::Open ? kOpenWithin : kAnswerWithin; }

// A request that found no answer in time: a loss.
PortStatus CardOwner::NoAnswerInTime(const Request& request)
{
    if (WaitsInterrupted()) return PortFailure(PortCode::Stopped, "stopped");
    return PortFailure(PortCode::Lost, PortText("the kernel's driver's controls gave no answer within %lld ms"),
                       static_cast<long long>(std::chrono::ceil<std::chrono::milliseconds>(Within(request)).count()));
}

// Hands the request to the owner and waits for its answer, at most kAnswerWithin.
PortStatus CardOwner::AskTheOwner(Request& request)
{
    if (!OwnerRuns()) return PortFailure(PortCode::Lost, "cannot start the thread that reaches the card");
    std::unique_lock hold(slotMutex);
    const auto deadline = Clock::now() + Within(request);
    if (!WaitFor(hold, deadline, [this] { return state_ == Slot::Free; })) return NoAnswerInTime(request);
    held_ = request;
    state_ = Slot::Asked;
    Signal(ownerWake_);
    if (!WaitFor(hold, deadline, [this] { return state_ == Slot::Done; })) {
        state_ = state_ == Slot::Asked ? Slot::Free : Slot::Abandoned;
        slotChanged_.notify_all();
        return NoAnswerInTime(request);
    }
    request = held_;
    state_ = Slot::Free;
    slotChanged_.notify_all();
    return request.status;
}

// A pair asked for anew: what was read of the last one is dropped.
void CardOwner::ForgetThePair()
{
    std::lock_guard hold(slotMutex);
    changedUnread = 0;
    eventsFailed = {};
}

class AlsaPortBackend : public PortBackend {
public:
    const char* Name() const override { return "alsa"; }
    PortStatus OpenPair(std::uint32_t first, std::uint32_t) override;
    PortStatus Reopen() override;
    PortStatus WriteRegister(std::uint32_t, std::uint8_t index, std::uint8_t value) override;
    PortStatus ReadRegister(std::uint32_t, std::uint8_t index, std::uint8_t keep, std::uint8_t* value) override;
    PortStatus WriteRegisters(std::uint32_t, const PortRegisterWrite* writes, std::size_t count) override;
    std::uint32_t Covered() override { return owner_.covered; }
    std::string UncoveredReason() override;
    bool TellsChanges() override { return true; }
    int ChangeDescriptor() override;
    PortStatus ReadChanges(std::uint32_t* changed) override;
    bool DriversOwn() const override { return true; }
    std::string Way() override;
    void ClosePair();
    void End();

private:
    PortStatus Asked(Request& request) { return request.status = owner_.AskTheOwner(request); }

    CardOwner& owner_ = *new CardOwner;
};

PortStatus AlsaPortBackend::OpenPair(std::uint32_t first, std::uint32_t)
{
    owner_.ForgetThePair();
    Request request;
    request.ask = Ask::Open;
    request.base = first;
    return Asked(request);
}

// Only where the card went away is it looked for again; an owner that gave
// no answer in time is asked again at the next access.
PortStatus AlsaPortBackend::Reopen()
{
    if (!owner_.pairLost) return {};
    Request request;
    request.ask = Ask::Reopen;
    return Asked(request);
}

PortStatus AlsaPortBackend::WriteRegister(std::uint32_t, std::uint8_t index, std::uint8_t value)
{
    Request request;
    request.ask = Ask::Write;
    request.index = index;
    request.value = value;
    return Asked(request);
}

PortStatus AlsaPortBackend::ReadRegister(std::uint32_t, std::uint8_t index, std::uint8_t keep, std::uint8_t* value)
{
    Request request;
    request.ask = Ask::Read;
    request.index = index;
    request.keep = keep;
    request.value = keep;
    const PortStatus status = Asked(request);
    *value = status.ok() ? request.value : keep;
    return status;
}

// One request: the owner makes the writes in turn, stopping at the first that fails.
PortStatus AlsaPortBackend::WriteRegisters(std::uint32_t, const PortRegisterWrite* writes, std::size_t count)
{
    if (WaitsInterrupted()) return PortFailure(PortCode::Stopped, "stopped");
    Request request;
    request.ask = Ask::WriteBatch;
    request.count = std::min(count, kPortBatchMax);
    std::copy(writes, writes + request.count, request.writes);
    return Asked(request);
}

std::string AlsaPortBackend::UncoveredReason()
{
    std::lock_guard hold(owner_.namesMutex);
    char why[kPortReasonSize];
    std::snprintf(why, sizeof why,
                  "the kernel's driver has no control for this register (%.80s); while it is loaded only its controls "
                  "reach the chip: unloading it gives the ports back, and stops its sound",
                  owner_.cardName);
    return why;
}

int AlsaPortBackend::ChangeDescriptor() { return owner_.pairLost || !owner_.owned ? -1 : owner_.changesReady; }

// What the owner read of the card's events; no request, so no wait. While
// the card is away nothing answers.
PortStatus AlsaPortBackend::ReadChanges(std::uint32_t* changed)
{
    *changed = 0;
    std::lock_guard hold(owner_.slotMutex);
    if (owner_.changesReady >= 0) Drain(owner_.changesReady);
    if (!owner_.eventsFailed.ok()) return std::exchange(owner_.eventsFailed, PortStatus{});
    if (owner_.pairLost) {
        std::lock_guard names(owner_.namesMutex);
        return PortFailure(PortCode::Lost, "%s", owner_.awayReason);
    }
    *changed = std::exchange(owner_.changedUnread, 0);
    return {};
}

std::string AlsaPortBackend::Way()
{
    std::lock_guard hold(owner_.namesMutex);
    return owner_.wayText;
}

void AlsaPortBackend::ClosePair()
{
    if (!owner_.owned) {
        AlsaClosePair();
        return;
    }
    Request request;
    request.ask = Ask::Close;
    Asked(request);
}

void AlsaPortBackend::End()
{
    Request request;
    request.ask = Ask::End;
    if (Asked(request).ok()) owner_.owned = false;
}

AlsaPortBackend Alsa;

void EndTheOwner() { Alsa.End(); }

}  // namespace

PortBackend& AlsaPorts = Alsa;

void AlsaPortsClosePair() { Alsa.ClosePair(); }
