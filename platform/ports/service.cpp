// The client side of tarvik-portd: fixed-size requests over one Unix stream
// connection, one at a time, each answered within a deadline.

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "platform/ports/backend.h"
#include "platform/ports/port_text.h"
#include "platform/ports/service_protocol.h"
#include "platform/process/wait_interrupt.h"

namespace {

using Clock = std::chrono::steady_clock;
// A request and its reply. A service that takes longer counts as lost.
constexpr auto kReplyDeadline = std::chrono::seconds(1);
// The try after a loss has its own deadline: a stopped service still takes connections into its
// backlog, and must not hold the caller for a whole second at every try.
constexpr auto kRetryDeadline = std::chrono::milliseconds(100);
// A connect waits for room in the service's backlog this long at a time,
// between looks at whether the caller's waits were cut short.
constexpr auto kConnectSlice = std::chrono::milliseconds(20);

static_assert(kPortBatchMax == kPortdBatchMax);

// A request as it goes on the wire: the header, then a batch's entries.
struct Message {
    PortdRequest request;
    PortdBatch batch;
};
static_assert(sizeof(Message) == kPortdBatchRequestSize);

Message Request(PortdOp op, std::uint8_t index = 0, std::uint16_t base = 0, std::uint8_t value = 0)
{
    return {{kPortdMagic, sizeof(PortdRequest), op, index, base, value, 0}, {}};
}

Message OpenRequest(std::uint16_t base) { return Request(PortdOp::OpenPair, 0, base); }

// What a transfer came to, short of the service's answer.
enum class Transfer : std::uint8_t { Done, TimedOut, Stopped, Ended, Failed };

class ServicePortBackend : public PortBackend {
public:
    PortStatus OpenPair(std::uint32_t first, std::uint32_t last) override;
    PortStatus Reopen() override;
    PortStatus WriteRegister(std::uint32_t, std::uint8_t index, std::uint8_t value) override;
    PortStatus ReadRegister(std::uint32_t, std::uint8_t index, std::uint8_t, std::uint8_t* value) override;
    PortStatus WriteRegisters(std::uint32_t, const PortRegisterWrite* writes, std::size_t count) override;
    bool TellsChanges() override { return true; }
    int ChangeDescriptor() override;
    PortStatus ReadChanges(std::uint32_t* changed) override;
    void UseSocket(const char* path);

private:
    void Ring();
    void CloseConnection();
    void Connected();
    PortStatus Failure(const char* what);
    PortStatus Connect(Clock::time_point deadline);
    Transfer TransferAll(bool sending, void* data, std::size_t size, Clock::time_point deadline);
    bool ReplyLeft(PortdReply* reply);
    Transfer ReceiveReply(PortdReply* reply, Clock::time_point deadline);
    PortStatus Send(Message message, PortdReply* answer, Clock::time_point deadline);
    PortStatus Attempt(const Message& message, PortdReply* answer, Clock::time_point deadline);
    PortStatus Exchange(const Message& message, PortdReply* answer, std::chrono::milliseconds within);
    bool ConnectionReadable();

    std::mutex mutex_;
    // All under mutex_.
    std::string socketPath_ = kPortdDefaultSocket;
    int connection_ = -1;
    std::uint16_t pairBase_ = 0;  // the pair asked for; every new connection opens it first
    bool pairOpen_ = false;       // on connection_
    // Other clients' changes: a watcher polls watch_, an epoll set of the
    // connection (where the service's notices arrive) and watchEvent_ (set
    // when an exchange read a notice first, or a new connection is to be
    // watched again).
    int watch_ = -1, watchEvent_ = -1;
    bool subscribed_ = false;  // the service watches for this connection
    bool everSubscribed_ = false;
    bool missed_ = false;    // changes while no connection watched were not told
    bool notified_ = false;  // a notice came since the last ReadChanges
};

void ServicePortBackend::Ring()
{
    if (watchEvent_ >= 0) eventfd_write(watchEvent_, 1);
}

void ServicePortBackend::CloseConnection()
{
    if (connection_ >= 0) close(connection_);  // which also takes it out of the watch set
    connection_ = -1;
    pairOpen_ = false;
    subscribed_ = false;
}

// A new connection is watched again: whoever watches comes to say so.
void ServicePortBackend::Connected()
{
    if (watch_ < 0) return;
    epoll_event readable{};
    readable.events = EPOLLIN;
    epoll_ctl(watch_, EPOLL_CTL_ADD, connection_, &readable);
    missed_ = everSubscribed_;
    Ring();
}

// A loss: the connection goes, to be made again at the next try.
PortStatus ServicePortBackend::Failure(const char* what)
{
    PortStatus lost = PortFailure(PortCode::Lost, PortText("port service %s: %s"), socketPath_.c_str(), what);
    CloseConnection();
    return lost;
}

// Blocking, a slice at a time: a full backlog (a burst of connections, a
// stopped service) is waited on until the deadline. The transfers never
// block (MSG_DONTWAIT).
PortStatus ServicePortBackend::Connect(Clock::time_point deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath_.c_str());
    connection_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection_ < 0) return Failure(std::strerror(errno));
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Failure(PortText("no room for a connection in time (stopped?)"));
        const auto slice = std::min<std::chrono::microseconds>(left, kConnectSlice);
        const timeval wait{0, static_cast<suseconds_t>(slice.count())};
        setsockopt(connection_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (connect(connection_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        if (errno != EAGAIN && errno != EINTR) return Failure(std::strerror(errno));
        if (WaitsInterrupted()) {
            CloseConnection();
            return PortFailure(PortCode::Stopped, "stopped");
        }
    }
    Connected();
    return {};
}

// Sends or receives all of `size` bytes by the deadline.
Transfer ServicePortBackend::TransferAll(bool sending, void* data, std::size_t size, Clock::time_point deadline)
{
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t done = sending ? send(connection_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                     : recv(connection_, bytes, size, MSG_DONTWAIT);
        if (done > 0) {
            bytes += done;
            size -= static_cast<std::size_t>(done);
            continue;
        }
        if (done == 0) return Transfer::Ended;
        if (errno == EPIPE || errno == ECONNRESET) return Transfer::Ended;
        if (errno != EAGAIN && errno != EINTR) return Transfer::Failed;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Transfer::TimedOut;
        pollfd waits[] = {{connection_, short(sending ? POLLOUT : POLLIN), 0}, {InterruptDescriptor(), POLLIN, 0}};
        if (poll(waits, waits[1].fd >= 0 ? 2 : 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return Transfer::Failed;
        if (WaitsInterrupted()) return Transfer::Stopped;
    }
    return Transfer::Done;
}

// The reply that may wait on a connection the service closed: a refusal
// or a busy reply sent as it was accepted.
bool ServicePortBackend::ReplyLeft(PortdReply* reply)
{
    return recv(connection_, reply, sizeof *reply, MSG_DONTWAIT) == sizeof *reply &&
           (reply->status == PortdStatus::Refused || reply->status == PortdStatus::Busy);
}

// The reply to the request sent, past the notices that came first.
Transfer ServicePortBackend::ReceiveReply(PortdReply* reply, Clock::time_point deadline)
{
    for (;;) {
        if (const Transfer done = TransferAll(false, reply, sizeof *reply, deadline); done != Transfer::Done)
            return done;
        if (reply->status != PortdStatus::Changed) return Transfer::Done;
        notified_ = true;
        Ring();
    }
}

// One request and its reply on the open connection; a refusal is a denial
// with the service's reason, a busy service a loss.
PortStatus ServicePortBackend::Send(Message message, PortdReply* answer, Clock::time_point deadline)
{
    PortdReply reply;
    Transfer done = TransferAll(true, &message, message.request.size, deadline);
    if (done == Transfer::Done)
        done = ReceiveReply(&reply, deadline);
    else if (done == Transfer::Ended && ReplyLeft(&reply))
        done = Transfer::Done;
    switch (done) {
    case Transfer::Done: break;
    case Transfer::Stopped:  // abandoned, not lost: its reply may still come, so the connection goes
        CloseConnection();
        return PortFailure(PortCode::Stopped, "stopped");
    case Transfer::TimedOut: return Failure(PortText("no answer in time (stopped?)"));
    case Transfer::Ended:
    case Transfer::Failed: return Failure(PortText("connection lost"));
    }
    reply.reason[sizeof reply.reason - 1] = '\0';
    if (reply.status == PortdStatus::Busy) return Failure(reply.reason);
    if (reply.status != PortdStatus::Ok)
        return PortFailure(PortCode::Denied, PortText("port service: %s"), reply.reason);
    if (answer) *answer = reply;
    return {};
}

// Connects if need be, opens the pair on a new connection, then sends.
PortStatus ServicePortBackend::Attempt(const Message& message, PortdReply* answer, Clock::time_point deadline)
{
    if (connection_ < 0)
        if (PortStatus status = Connect(deadline); !status.ok()) return status;
    if (!pairOpen_ && message.request.op != PortdOp::OpenPair) {
        if (PortStatus status = Send(OpenRequest(pairBase_), nullptr, deadline); !status.ok()) return status;
        pairOpen_ = true;
    }
    return Send(message, answer, deadline);
}

// A connection that broke (the service restarted) is made again at once,
// once; one that gave no reply is lost, as is a connection that could not
// be made.
PortStatus ServicePortBackend::Exchange(const Message& message, PortdReply* answer, std::chrono::milliseconds within)
{
    std::lock_guard hold(mutex_);
    const bool wasWorking = connection_ >= 0;
    const Clock::time_point deadline = Clock::now() + within;
    PortStatus status = Attempt(message, answer, deadline);
    if (wasWorking && status.lost() && Clock::now() < deadline) status = Attempt(message, answer, deadline);
    if (status.ok() && message.request.op == PortdOp::ReadChanges) {
        // Notices after this reply are of later changes.
        subscribed_ = everSubscribed_ = true;
        notified_ = false;
        if (missed_) answer->changed = ~0u;
        missed_ = false;
    }
    if ((status.ok() || status.code == PortCode::Denied) && message.request.op == PortdOp::OpenPair)
        pairOpen_ = status.ok();
    return status;
}

PortStatus ServicePortBackend::OpenPair(std::uint32_t first, std::uint32_t last)
{
    if (last != first + 1) return PortFailure(PortCode::Denied, "the port service opens base port pairs only");
    {
        std::lock_guard hold(mutex_);
        pairBase_ = static_cast<std::uint16_t>(first);
        pairOpen_ = false;
    }
    return Exchange(OpenRequest(static_cast<std::uint16_t>(first)), nullptr, kReplyDeadline);
}

// The try after a loss: a new connection, the pair opened on it, in a short time.
PortStatus ServicePortBackend::Reopen()
{
    std::uint16_t base = 0;
    {
        std::lock_guard hold(mutex_);
        base = pairBase_;
        pairOpen_ = false;
    }
    return Exchange(OpenRequest(base), nullptr, kRetryDeadline);
}

PortStatus ServicePortBackend::WriteRegister(std::uint32_t, std::uint8_t index, std::uint8_t value)
{
    return Exchange(Request(PortdOp::WriteRegister, index, 0, value), nullptr, kReplyDeadline);
}

PortStatus ServicePortBackend::ReadRegister(std::uint32_t, std::uint8_t index, std::uint8_t, std::uint8_t* value)
{
    PortdReply reply;
    PortStatus status = Exchange(Request(PortdOp::ReadRegister, index), &reply, kReplyDeadline);
    if (status.ok()) *value = reply.value;
    return status;
}

PortStatus ServicePortBackend::WriteRegisters(std::uint32_t, const PortRegisterWrite* writes, std::size_t count)
{
    Message message = Request(PortdOp::WriteRegisters, 0, 0, static_cast<std::uint8_t>(count));
    message.request.size = sizeof message;
    for (std::size_t at = 0; at < count; ++at) message.batch.writes[at] = {writes[at].index, writes[at].value};
    return Exchange(message, nullptr, kReplyDeadline);
}

// The watch set, made on the first call, the event set so that the first
// look asks the service to watch.
int ServicePortBackend::ChangeDescriptor()
{
    std::lock_guard hold(mutex_);
    if (watch_ < 0) {
        watchEvent_ = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
        watch_ = epoll_create1(EPOLL_CLOEXEC);
        epoll_event readable{};
        readable.events = EPOLLIN;
        if (watchEvent_ < 0 || watch_ < 0 || epoll_ctl(watch_, EPOLL_CTL_ADD, watchEvent_, &readable) != 0) {
            for (int* fd : {&watchEvent_, &watch_})
                if (*fd >= 0) close(std::exchange(*fd, -1));
            return -1;
        }
        if (connection_ >= 0) epoll_ctl(watch_, EPOLL_CTL_ADD, connection_, &readable);
    }
    return watch_;
}

bool ServicePortBackend::ConnectionReadable()
{
    pollfd readable{connection_, POLLIN, 0};
    return connection_ >= 0 && poll(&readable, 1, 0) == 1;
}

// Asks the service only when it has something to tell: a notice read by an
// exchange or waiting on the connection, or a connection not yet watched.
PortStatus ServicePortBackend::ReadChanges(std::uint32_t* changed)
{
    *changed = 0;
    {
        std::lock_guard hold(mutex_);
        eventfd_t count;
        if (watchEvent_ >= 0) eventfd_read(watchEvent_, &count);
        if (subscribed_ && !notified_ && !ConnectionReadable()) return {};
    }
    PortdReply reply{};
    PortStatus status = Exchange(Request(PortdOp::ReadChanges), &reply, kReplyDeadline);
    if (status.ok()) *changed = reply.changed;
    return status;
}

void ServicePortBackend::UseSocket(const char* path)
{
    std::lock_guard hold(mutex_);
    socketPath_ = path;
    CloseConnection();  // a new selection starts a new connection
    pairBase_ = 0;
    everSubscribed_ = missed_ = notified_ = false;
}

ServicePortBackend Service;

}  // namespace

PortBackend& ServicePorts = Service;  // TARVIK_PORTS=hardware takes it where its socket exists

void ServiceUseSocket(const char* path) { Service.UseSocket(path); }
