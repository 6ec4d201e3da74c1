// The client side of tarvik-portd: fixed-size requests over one Unix stream
// connection, one at a time, each answered within a deadline.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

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

void CloseConnection()
{
    if (Connection >= 0) close(Connection);
    Connection = -1;
    PairOpen = false;
}

std::uint32_t Failure(Reason& reason, int error, const char* what)
{
    std::snprintf(reason, sizeof reason, "port service %s: %s", SocketPath.c_str(), what);
    CloseConnection();
    return static_cast<std::uint32_t>(error);
}

std::uint32_t Connect(Reason& reason)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath.c_str());
    // Non-blocking: a full backlog (a stopped service) refuses at once rather than holding us.
    Connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Connection >= 0 && connect(Connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return 0;
    const int error = errno;
    return Failure(reason, error, std::strerror(error));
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

// One request and its reply on the open connection; a refusal gives EACCES
// with the service's reason.
std::uint32_t Send(Message message, std::uint8_t* value, Reason& reason, Clock::time_point deadline)
{
    PortdReply reply;
    std::uint32_t status = TransferAll(true, &message, message.request.size, deadline);
    if (status == 0) status = TransferAll(false, &reply, sizeof reply, deadline);
    if (status == EINTR) {  // abandoned, not lost: its reply may still come, so the connection goes
        CloseConnection();
        return EINTR;
    }
    if (status == ETIMEDOUT) return Failure(reason, ETIMEDOUT, "no answer in time (stopped?)");
    if (status != 0) return Failure(reason, static_cast<int>(status), "connection lost");
    if (reply.status != PortdStatus::Ok) {
        reply.reason[sizeof reply.reason - 1] = '\0';
        std::snprintf(reason, sizeof reason, "port service: %s", reply.reason);
        return EACCES;
    }
    if (value) *value = reply.value;
    return 0;
}

Message OpenRequest(std::uint16_t base) { return Request(PortdOp::OpenPair, 0, base); }

// Connects if need be, opens the pair on a new connection, then sends.
std::uint32_t Attempt(const Message& message, std::uint8_t* value, Reason& reason, Clock::time_point deadline)
{
    if (Connection < 0)
        if (const std::uint32_t status = Connect(reason)) return status;
    if (!PairOpen && message.request.op != PortdOp::OpenPair) {
        if (const std::uint32_t status = Send(OpenRequest(PairBase), nullptr, reason, deadline)) return status;
        PairOpen = true;
    }
    return Send(message, value, reason, deadline);
}

bool IsLoss(std::uint32_t status) { return status != 0 && status != EACCES && status != EINTR; }

// A connection that broke (the service restarted) is made again at once,
// once; one that gave no reply waits for the next try, as does a connection
// that could not be made.
std::uint32_t Exchange(const Message& message, std::uint8_t* value, Reason& reason)
{
    std::lock_guard hold(ConnectionMutex);
    const Clock::time_point now = Clock::now();
    if (Lost && now - LostAt < kRetryAfter) {
        std::memcpy(reason, LostReason, sizeof reason);
        return ENOTCONN;
    }
    const bool wasWorking = Connection >= 0 && !Lost;
    const Clock::time_point deadline = now + (Lost ? kRetryDeadline : kReplyDeadline);
    std::uint32_t status = Attempt(message, value, reason, deadline);
    if (wasWorking && IsLoss(status) && status != ETIMEDOUT && Clock::now() < deadline)
        status = Attempt(message, value, reason, deadline);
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
    return Exchange(Request(PortdOp::ReadRegister, index), value, reason);
}

std::uint32_t WriteRegisters(const PortRegisterWrite* writes, std::size_t count, Reason& reason)
{
    Message message = Request(PortdOp::WriteRegisters, 0, 0, static_cast<std::uint8_t>(count));
    message.request.size = sizeof message;
    for (std::size_t at = 0; at < count; ++at) message.batch.writes[at] = {writes[at].index, writes[at].value};
    return Exchange(message, nullptr, reason);
}

}  // namespace

const PortBackend ServicePorts = {
    .name = nullptr,  // TARVIK_PORTS=hardware takes it where its socket exists
    .openPair = OpenPair,
    .writeRegister = WriteRegister,
    .readRegister = ReadRegister,
    .writeRegisters = WriteRegisters,
};

void ServiceUseSocket(const char* path)
{
    std::lock_guard hold(ConnectionMutex);
    SocketPath = path;
    CloseConnection();  // a new selection starts a new connection
    PairBase = 0;
    Lost = false;
}
