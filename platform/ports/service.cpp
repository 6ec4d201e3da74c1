// The client side of tarvik-portd: fixed-size requests over one Unix stream
// connection, one at a time.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/ports/backends.h"
#include "platform/ports/service_protocol.h"

namespace {

std::mutex ConnectionMutex;
std::string SocketPath = kPortdDefaultSocket;  // under ConnectionMutex
int Connection = -1;                           // under ConnectionMutex

using Reason = char[kServiceReasonSize];

std::uint32_t Failure(Reason& reason, const char* what)
{
    const int error = errno ? errno : EPIPE;
    std::snprintf(reason, sizeof reason, "port service %s: %s", SocketPath.c_str(), what);
    if (Connection >= 0) close(Connection);
    Connection = -1;
    return static_cast<std::uint32_t>(error);
}

std::uint32_t Connect(Reason& reason)
{
    if (Connection >= 0) return 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath.c_str());
    Connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Connection >= 0 && connect(Connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return 0;
    return Failure(reason, std::strerror(errno));
}

bool TransferAll(bool sending, void* data, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t done = sending ? send(Connection, bytes, size, MSG_NOSIGNAL) : recv(Connection, bytes, size, 0);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EPIPE;
            return false;
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// One request and its reply; a refusal gives EACCES with the service's reason.
std::uint32_t Exchange(PortdRequest request, std::uint8_t* value, Reason& reason)
{
    std::lock_guard hold(ConnectionMutex);
    if (const std::uint32_t status = Connect(reason)) return status;
    request.magic = kPortdMagic;
    request.size = sizeof request;
    PortdReply reply;
    if (!TransferAll(true, &request, sizeof request) || !TransferAll(false, &reply, sizeof reply))
        return Failure(reason, "connection lost");
    if (reply.status != PortdStatus::Ok) {
        reply.reason[sizeof reply.reason - 1] = '\0';
        std::snprintf(reason, sizeof reason, "port service: %s", reply.reason);
        return EACCES;
    }
    if (value) *value = reply.value;
    return 0;
}

}  // namespace

void ServiceUseSocket(const char* path)
{
    std::lock_guard hold(ConnectionMutex);
    SocketPath = path;
    if (Connection >= 0) close(Connection);  // a new selection starts a new connection
    Connection = -1;
}

std::uint32_t ServiceOpenPair(std::uint32_t base, Reason& reason)
{
    return Exchange({0, 0, PortdOp::OpenPair, 0, static_cast<std::uint16_t>(base), 0, 0}, nullptr, reason);
}

std::uint32_t ServiceWriteRegister(std::uint8_t index, std::uint8_t value, Reason& reason)
{
    return Exchange({0, 0, PortdOp::WriteRegister, index, 0, value, 0}, nullptr, reason);
}

std::uint32_t ServiceReadRegister(std::uint8_t index, std::uint8_t* value, Reason& reason)
{
    return Exchange({0, 0, PortdOp::ReadRegister, index, 0, 0, 0}, value, reason);
}
