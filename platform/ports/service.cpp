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
#include "platform/ports/service_protocol.h"
#include "platform/process/wait_interrupt.h"

namespace {

using Clock = std::chrono::steady_clock;
// A request and its reply. A service that takes longer counts as lost.
constexpr auto kReplyDeadline = std::chrono::seconds(1);
// After a loss every access answers nothing at once until the next try.
constexpr auto kRetryAfter = std::chrono::seconds(1);
// A try's own deadline: a stopped service still takes connections into its
// backlog, and must not hold the caller for a whole second at every try.
constexpr auto kRetryDeadline = std::chrono::milliseconds(100);
// A connect waits for room in the service's backlog this long at a time,
// between looks at whether the caller's waits were cut short.
constexpr auto kConnectSlice = std::chrono::milliseconds(20);

using Reason = PortReason;

static_assert(kPortBatchMax == kPortdBatchMax);

std::mutex ConnectionMutex;
// All under ConnectionMutex.
std::string SocketPath = kPortdDefaultSocket;
int Connection = -1;
std::uint16_t PairBase = 0;  // the pair asked for; every new connection opens it first
bool PairOpen = false;       // on Connection
bool Lost = false;           // since LostAt: accesses wait for the next try
Clock::time_point LostAt;
Reason LostReason = "";
// Other clients' changes: a watcher polls WatchDescriptor, an epoll set of
// the connection (where the service's notices arrive) and WatchEvent (set
// when an exchange read a notice first, or a new connection is to be
// watched again).
int WatchDescriptor = -1, WatchEvent = -1;
bool Subscribed = false;  // the service watches for this connection
bool EverSubscribed = false;
bool Missed = false;      // changes while no connection watched were not told
bool Notified = false;    // a notice came since the last ReadChanges

void Ring()
{
    if (WatchEvent >= 0) eventfd_write(WatchEvent, 1);
}

void CloseConnection()
{
    if (Connection >= 0) close(Connection);  // which also takes it out of the watch set
    Connection = -1;
    PairOpen = false;
    Subscribed = false;
}

// A new connection is watched again: whoever watches comes to say so.
void Connected()
{
    if (WatchDescriptor < 0) return;
    epoll_event readable{};
    readable.events = EPOLLIN;
    epoll_ctl(WatchDescriptor, EPOLL_CTL_ADD, Connection, &readable);
    Missed = EverSubscribed;
    Ring();
}

std::uint32_t Failure(Reason& reason, int error, const char* what)
{
    std::snprintf(reason, sizeof reason, "port service %s: %s", SocketPath.c_str(), what);
    CloseConnection();
    return static_cast<std::uint32_t>(error);
}

// Blocking, a slice at a time: a full backlog (a burst of connections, a
// stopped service) is waited on until the deadline. The transfers never
// block (MSG_DONTWAIT).
std::uint32_t Connect(Reason& reason, Clock::time_point deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath.c_str());
    Connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Connection < 0) return Failure(reason, errno, std::strerror(errno));
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Failure(reason, ETIMEDOUT, "no room for a connection in time (stopped?)");
        const auto slice = std::min<std::chrono::microseconds>(left, kConnectSlice);
        const timeval wait{0, static_cast<suseconds_t>(slice.count())};
        setsockopt(Connection, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (connect(Connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        if (errno != EAGAIN && errno != EINTR) return Failure(reason, errno, std::strerror(errno));
        if (WaitsInterrupted()) {
            CloseConnection();
            return EINTR;
        }
    }
    Connected();
    return 0;
}

// Sends or receives all of `size` bytes by the deadline. 0, ETIMEDOUT, EINTR
// when the caller's waits were cut short, or the connection's error (EPIPE
// for its end).
std::uint32_t TransferAll(bool sending, void* data, std::size_t size, Clock::time_point deadline)
{
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t done = sending ? send(Connection, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                     : recv(Connection, bytes, size, MSG_DONTWAIT);
        if (done > 0) {
            bytes += done;
            size -= static_cast<std::size_t>(done);
            continue;
        }
        if (done == 0) return EPIPE;
        if (errno != EAGAIN && errno != EINTR) return static_cast<std::uint32_t>(errno);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ETIMEDOUT;
        pollfd waits[] = {{Connection, short(sending ? POLLOUT : POLLIN), 0}, {InterruptDescriptor(), POLLIN, 0}};
        if (poll(waits, waits[1].fd >= 0 ? 2 : 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return static_cast<std::uint32_t>(errno);
        if (WaitsInterrupted()) return EINTR;
    }
    return 0;
}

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

// The reply that may wait on a connection the service closed: a refusal
// or a busy reply sent as it was accepted.
bool ReplyLeft(PortdReply* reply)
{
    return recv(Connection, reply, sizeof *reply, MSG_DONTWAIT) == sizeof *reply &&
           (reply->status == PortdStatus::Refused || reply->status == PortdStatus::Busy);
}

// The reply to the request sent, past the notices that came first.
std::uint32_t ReceiveReply(PortdReply* reply, Clock::time_point deadline)
{
    for (;;) {
        if (const std::uint32_t status = TransferAll(false, reply, sizeof *reply, deadline)) return status;
        if (reply->status != PortdStatus::Changed) return 0;
        Notified = true;
        Ring();
    }
}

// One request and its reply on the open connection; a refusal gives EACCES
// with the service's reason, a busy service EAGAIN (as a loss).
std::uint32_t Send(Message message, PortdReply* answer, Reason& reason, Clock::time_point deadline)
{
    PortdReply reply;
    std::uint32_t status = TransferAll(true, &message, message.request.size, deadline);
    if (status == 0) status = ReceiveReply(&reply, deadline);
    else if ((status == EPIPE || status == ECONNRESET) && ReplyLeft(&reply)) status = 0;
    if (status == EINTR) {  // abandoned, not lost: its reply may still come, so the connection goes
        CloseConnection();
        return EINTR;
    }
    if (status == ETIMEDOUT) return Failure(reason, ETIMEDOUT, "no answer in time (stopped?)");
    if (status != 0) return Failure(reason, static_cast<int>(status), "connection lost");
    reply.reason[sizeof reply.reason - 1] = '\0';
    if (reply.status == PortdStatus::Busy) return Failure(reason, EAGAIN, reply.reason);
    if (reply.status != PortdStatus::Ok) {
        std::snprintf(reason, sizeof reason, "port service: %s", reply.reason);
        return EACCES;
    }
    if (answer) *answer = reply;
    return 0;
}

Message OpenRequest(std::uint16_t base) { return Request(PortdOp::OpenPair, 0, base); }

// Connects if need be, opens the pair on a new connection, then sends.
std::uint32_t Attempt(const Message& message, PortdReply* answer, Reason& reason, Clock::time_point deadline)
{
    if (Connection < 0)
        if (const std::uint32_t status = Connect(reason, deadline)) return status;
    if (!PairOpen && message.request.op != PortdOp::OpenPair) {
        if (const std::uint32_t status = Send(OpenRequest(PairBase), nullptr, reason, deadline)) return status;
        PairOpen = true;
    }
    return Send(message, answer, reason, deadline);
}

bool IsLoss(std::uint32_t status) { return status != 0 && status != EACCES && status != EINTR; }

// A connection that broke (the service restarted) is made again at once,
// once; one that gave no reply waits for the next try, as does a connection
// that could not be made.
std::uint32_t Exchange(const Message& message, PortdReply* answer, Reason& reason)
{
    std::lock_guard hold(ConnectionMutex);
    const Clock::time_point now = Clock::now();
    if (Lost && now - LostAt < kRetryAfter) {
        std::memcpy(reason, LostReason, sizeof reason);
        return ENOTCONN;
    }
    const bool wasWorking = Connection >= 0 && !Lost;
    const Clock::time_point deadline = now + (Lost ? kRetryDeadline : kReplyDeadline);
    std::uint32_t status = Attempt(message, answer, reason, deadline);
    if (wasWorking && IsLoss(status) && status != ETIMEDOUT && Clock::now() < deadline)
        status = Attempt(message, answer, reason, deadline);
    if (status == 0 && message.request.op == PortdOp::ReadChanges) {
        // Notices after this reply are of later changes.
        Subscribed = EverSubscribed = true;
        Notified = false;
        if (Missed) answer->changed = ~0u;
        Missed = false;
    }
    if (status == 0 || status == EACCES) {
        if (message.request.op == PortdOp::OpenPair) PairOpen = status == 0;
        Lost = false;
    } else if (IsLoss(status)) {
        Lost = true;
        LostAt = Clock::now();
        std::memcpy(LostReason, reason, sizeof LostReason);
    }
    return status;
}

std::uint32_t OpenPair(std::uint32_t first, std::uint32_t last, Reason& reason)
{
    if (last != first + 1) {
        std::snprintf(reason, sizeof reason, "the port service opens base port pairs only");
        return EACCES;
    }
    {
        std::lock_guard hold(ConnectionMutex);
        PairBase = static_cast<std::uint16_t>(first);
        PairOpen = false;
    }
    return Exchange(OpenRequest(static_cast<std::uint16_t>(first)), nullptr, reason);
}

std::uint32_t WriteRegister(std::uint8_t index, std::uint8_t value, Reason& reason)
{
    return Exchange(Request(PortdOp::WriteRegister, index, 0, value), nullptr, reason);
}

std::uint32_t ReadRegister(std::uint8_t index, std::uint8_t, std::uint8_t* value, Reason& reason)
{
    PortdReply reply;
    const std::uint32_t status = Exchange(Request(PortdOp::ReadRegister, index), &reply, reason);
    if (status == 0) *value = reply.value;
    return status;
}

std::uint32_t WriteRegisters(const PortRegisterWrite* writes, std::size_t count, Reason& reason)
{
    Message message = Request(PortdOp::WriteRegisters, 0, 0, static_cast<std::uint8_t>(count));
    message.request.size = sizeof message;
    for (std::size_t at = 0; at < count; ++at) message.batch.writes[at] = {writes[at].index, writes[at].value};
    return Exchange(message, nullptr, reason);
}

// The watch set, made on the first call, the event set so that the first
// look asks the service to watch.
int ChangeDescriptor()
{
    std::lock_guard hold(ConnectionMutex);
    if (WatchDescriptor < 0) {
        WatchEvent = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
        WatchDescriptor = epoll_create1(EPOLL_CLOEXEC);
        epoll_event readable{};
        readable.events = EPOLLIN;
        if (WatchEvent < 0 || WatchDescriptor < 0 ||
            epoll_ctl(WatchDescriptor, EPOLL_CTL_ADD, WatchEvent, &readable) != 0) {
            for (int* fd : {&WatchEvent, &WatchDescriptor})
                if (*fd >= 0) close(std::exchange(*fd, -1));
            return -1;
        }
        if (Connection >= 0) epoll_ctl(WatchDescriptor, EPOLL_CTL_ADD, Connection, &readable);
    }
    return WatchDescriptor;
}

bool ConnectionReadable()
{
    pollfd readable{Connection, POLLIN, 0};
    return Connection >= 0 && poll(&readable, 1, 0) == 1;
}

// Asks the service only when it has something to tell: a notice read by an
// exchange or waiting on the connection, or a connection not yet watched.
std::uint32_t ReadChanges(std::uint32_t* changed, Reason& reason)
{
    *changed = 0;
    {
        std::lock_guard hold(ConnectionMutex);
        eventfd_t count;
        if (WatchEvent >= 0) eventfd_read(WatchEvent, &count);
        if (Subscribed && !Notified && !ConnectionReadable()) return 0;
    }
    PortdReply reply{};
    const std::uint32_t status = Exchange(Request(PortdOp::ReadChanges), &reply, reason);
    if (status == 0) *changed = reply.changed;
    return status;
}

}  // namespace

const PortBackend ServicePorts = {
    .name = nullptr,  // TARVIK_PORTS=hardware takes it where its socket exists
    .openPair = OpenPair,
    .writeRegister = WriteRegister,
    .readRegister = ReadRegister,
    .writeRegisters = WriteRegisters,
    .changeDescriptor = ChangeDescriptor,
    .readChanges = ReadChanges,
};

void ServiceUseSocket(const char* path)
{
    std::lock_guard hold(ConnectionMutex);
    SocketPath = path;
    CloseConnection();  // a new selection starts a new connection
    PairBase = 0;
    Lost = false;
    EverSubscribed = Missed = Notified = false;
}
