#include "portd/server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kMaxClients = 64;

volatile std::sig_atomic_t StopRequested = 0;
void RequestStop(int) { StopRequested = 1; }

struct Connection {
    int fd;
    Client client;
    unsigned char buffer[sizeof(PortdRequest)];
    std::size_t filled = 0;
    std::size_t skip = 0;  // bytes past an oversized request still to drop
};

bool IsMember(int fd, gid_t gid, Client* client)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    client->uid = peer.uid;
    if (peer.uid == 0 || peer.gid == gid) return true;
    gid_t groups[256];
    size = sizeof groups;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &size) != 0) return false;
    return std::find(groups, groups + size / sizeof(gid_t), gid) != groups + size / sizeof(gid_t);
}

// False when the connection is to be closed.
bool Answer(Connection& connection, const std::string& groupName, const AllowedBases& bases, const Bus& bus)
{
    PortdRequest request;
    std::memcpy(&request, connection.buffer, sizeof request);
    connection.filled = 0;
    if (request.magic == kPortdMagic && request.size > sizeof request)
        connection.skip = request.size - sizeof request;

    const PortdReply reply = HandleRequest(request, connection.client, bases, groupName, bus);
    if (reply.status != PortdStatus::Ok)
        std::fprintf(stderr, "tarvik-portd: uid %u refused: %s\n", connection.client.uid, reply.reason);
    // A client that does not read its replies is dropped rather than waited for.
    return send(connection.fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT) == sizeof reply;
}

// Reads what the client sent and answers at most one whole request, so that
// every client takes its turn. False when the connection is to be closed
// (end, error, or a mid-request disconnect).
bool Receive(Connection& connection, const std::string& groupName, const AllowedBases& bases, const Bus& bus)
{
    for (;;) {
        unsigned char scratch[512];
        const bool skipping = connection.skip > 0;
        void* into = skipping ? scratch : connection.buffer + connection.filled;
        const std::size_t want =
            skipping ? std::min(connection.skip, sizeof scratch) : sizeof connection.buffer - connection.filled;
        const ssize_t got = recv(connection.fd, into, want, MSG_DONTWAIT);
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        if (skipping) {
            connection.skip -= static_cast<std::size_t>(got);
            continue;
        }
        connection.filled += static_cast<std::size_t>(got);
        if (connection.filled < sizeof connection.buffer) continue;
        return Answer(connection, groupName, bases, bus);
    }
}

void Accept(int listener, gid_t gid, std::vector<Connection>& connections)
{
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    Connection connection{fd, {}, {}};
    connection.client.member = IsMember(fd, gid, &connection.client);
    if (connections.size() >= kMaxClients) {
        std::fprintf(stderr, "tarvik-portd: uid %u refused: too many clients\n", connection.client.uid);
        close(fd);
        return;
    }
    connections.push_back(connection);
}

}  // namespace

void Serve(int listener, gid_t gid, const std::string& groupName, const AllowedBases& bases, const Bus& bus)
{
    struct sigaction stop{};
    stop.sa_handler = RequestStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<Connection> connections;
    std::vector<pollfd> polled;
    while (!StopRequested) {
        polled.assign(1, {listener, POLLIN, 0});
        for (const Connection& connection : connections) polled.push_back({connection.fd, POLLIN, 0});
        if (poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "tarvik-portd: poll: %s\n", std::strerror(errno));
            return;
        }
        // Connections first, by their index in `polled`; new ones join after.
        std::size_t at = 1;
        std::erase_if(connections, [&](Connection& connection) {
            const short events = polled[at++].revents;
            if (events == 0 || Receive(connection, groupName, bases, bus)) return false;
            close(connection.fd);
            return true;
        });
        if (polled[0].revents & POLLIN) Accept(listener, gid, connections);
    }
    for (const Connection& connection : connections) close(connection.fd);
}
