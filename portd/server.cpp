#include "portd/server.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "portd/log.h"

namespace {

using Nanoseconds = std::int64_t;
constexpr Nanoseconds kSecond = 1'000'000'000;
constexpr Nanoseconds kPerAccess = kSecond / kAccessesPerSecond;
constexpr Nanoseconds kBurstTime = kBurstAccesses * kPerAccess;
// A refused connection is kept open this long for its first request, so
// that the client reads the refusal as that request's reply.
constexpr Nanoseconds kRefusedLinger = kSecond;
constexpr std::size_t kMaxLingering = 16;

volatile std::sig_atomic_t StopRequested = 0;
void RequestStop(int) { StopRequested = 1; }

Nanoseconds Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanoseconds(now.tv_sec) * kSecond + now.tv_nsec;
}

// One user's connections and budget. The budget is a cell-rate account:
// `due` is when the user's accesses so far are paid off.
struct User {
    std::uint32_t uid;
    int connections = 0;
    Nanoseconds due = 0;
    bool resting = false;  // past its budget: not read from
};

struct Connection {
    int fd;
    Client client;
    unsigned char buffer[kPortdBatchRequestSize];
    std::size_t filled = 0;
    std::size_t wanted = sizeof(PortdRequest);  // bytes of the current request to gather
    std::size_t skip = 0;    // bytes past an oversized request still to drop
    Nanoseconds heard = 0;   // when it last sent anything
    unsigned refusals = 0;
};

struct Lingering {
    int fd;
    Nanoseconds until;
};

// The service's state, set up by Serve.
gid_t AccessGid;
const std::string* GroupName;
const PortPolicy* Policy;
const Bus* Ports;
std::vector<User> Users;
std::vector<Connection> Connections;
std::vector<Lingering> Refused;

User& UserOf(std::uint32_t uid, Nanoseconds now)
{
    std::erase_if(Users, [now](const User& user) { return user.connections == 0 && user.due <= now; });
    const auto found = std::find_if(Users.begin(), Users.end(), [uid](const User& user) { return user.uid == uid; });
    if (found != Users.end()) return *found;
    return Users.emplace_back(User{uid});
}

User& UserOf(const Connection& connection)
{
    return *std::find_if(Users.begin(), Users.end(),
                         [&](const User& user) { return user.uid == connection.client.uid; });
}

void Charge(User& user, long accesses, Nanoseconds now)
{
    user.due = std::max(user.due, now) + accesses * kPerAccess;
    if (user.due - now > kBurstTime) user.resting = true;
}

// When a resting user may be read from again: half its burst refilled.
Nanoseconds RestsUntil(const User& user) { return user.due - kBurstTime / 2; }

// Whether the peer is root, has the group as its primary group, or among
// its supplementary ones, however many it has.
bool IsMember(int fd, const ucred& peer)
{
    if (peer.uid == 0 || peer.gid == AccessGid) return true;
    std::vector<gid_t> groups(64);
    for (;;) {
        const auto room = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        socklen_t size = room;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            return std::find(groups.begin(), groups.end(), AccessGid) != groups.end();
        }
        if (errno != ERANGE || size <= room) return false;
        groups.resize(size / sizeof(gid_t));  // the kernel said how much it needs
    }
}

void NoteRefusal(Connection& connection, const char* reason)
{
    if (++connection.refusals <= kRefusalsLoggedPerConnection)
        LogAboutClient("uid %u refused: %s", connection.client.uid, reason);
}

void Close(Connection& connection)
{
    close(connection.fd);
    --UserOf(connection).connections;
    if (connection.refusals > kRefusalsLoggedPerConnection)
        LogAboutClient("uid %u: %u more refusals on one connection not logged", connection.client.uid,
                       connection.refusals - kRefusalsLoggedPerConnection);
}

// Answers the request gathered in the buffer; false when the connection is
// to be closed.
bool Answer(Connection& connection, Nanoseconds now)
{
    PortdRequest request;
    std::memcpy(&request, connection.buffer, sizeof request);
    PortdBatch batch;
    const bool hasBatch = connection.filled == sizeof connection.buffer;
    if (hasBatch) std::memcpy(&batch, connection.buffer + sizeof request, sizeof batch);
    connection.skip = RequestLength(request) - connection.filled;
    connection.filled = 0;
    connection.wanted = sizeof request;

    const PortdReply reply =
        HandleRequest(request, hasBatch ? &batch : nullptr, connection.client, *Policy, *GroupName, *Ports);
    const bool wroteBatch = reply.status == PortdStatus::Ok && request.op == PortdOp::WriteRegisters;
    Charge(UserOf(connection), (wroteBatch ? reply.value : 1) + long(connection.skip / 1024), now);
    if (reply.status != PortdStatus::Ok) NoteRefusal(connection, reply.reason);
    // A client that does not read its replies is dropped rather than waited for.
    return send(connection.fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT) == sizeof reply;
}

// Reads what the client sent and answers at most one whole request, so that
// every client takes its turn. False when the connection is to be closed
// (end, error, or a mid-request disconnect).
bool Receive(Connection& connection, Nanoseconds now)
{
    for (;;) {
        unsigned char scratch[4096];
        const bool skipping = connection.skip > 0;
        void* into = skipping ? scratch : connection.buffer + connection.filled;
        const std::size_t want = skipping ? std::min(connection.skip, sizeof scratch) : connection.wanted - connection.filled;
        const ssize_t got = recv(connection.fd, into, want, MSG_DONTWAIT);
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        connection.heard = now;
        if (skipping) {
            connection.skip -= static_cast<std::size_t>(got);
            continue;
        }
        connection.filled += static_cast<std::size_t>(got);
        if (connection.filled == sizeof(PortdRequest) && connection.wanted == sizeof(PortdRequest)) {
            PortdRequest header;
            std::memcpy(&header, connection.buffer, sizeof header);
            connection.wanted = std::min(RequestLength(header), sizeof connection.buffer);
        }
        if (connection.filled == connection.wanted) return Answer(connection, now);
    }
}

// Sends a refusal in reply to the request the client is about to send and
// keeps the connection open until that request comes (or a while), so that
// the client reads the reason rather than a lost connection.
void RefuseConnection(int fd, std::uint32_t uid, const char* reason, Nanoseconds now)
{
    PortdReply reply{};
    reply.status = PortdStatus::Refused;
    std::snprintf(reply.reason, sizeof reply.reason, "%s", reason);
    send(fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    LogAboutClient("uid %u refused: %s", uid, reply.reason);
    if (Refused.size() == kMaxLingering) {
        close(Refused.front().fd);
        Refused.erase(Refused.begin());
    }
    Refused.push_back({fd, now + kRefusedLinger});
}

// With the table full: closes the connection silent longest among those of
// the users holding the most, when they hold more than `holding`. False
// when there is none.
bool MakeRoom(int holding, Nanoseconds now)
{
    const auto most = std::max_element(Users.begin(), Users.end(),
                                       [](const User& a, const User& b) { return a.connections < b.connections; });
    if (most == Users.end() || most->connections <= holding) return false;
    auto victim = Connections.end();
    for (auto at = Connections.begin(); at != Connections.end(); ++at)
        if (UserOf(*at).connections == most->connections && (victim == Connections.end() || at->heard < victim->heard))
            victim = at;
    LogAboutClient("closed a connection of uid %u, silent for %lld ms, to make room (%zu connections in all)",
                   victim->client.uid, static_cast<long long>((now - victim->heard) / 1'000'000), kMaxConnections);
    Close(*victim);
    Connections.erase(victim);
    return true;
}

void Accept(int listener, Nanoseconds now)
{
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {  // no one to account it to
        close(fd);
        return;
    }
    Connection connection{fd, {peer.uid, IsMember(fd, peer), 0}, {}};
    connection.heard = now;
    User& user = UserOf(connection.client.uid, now);
    Charge(user, 1, now);
    char reason[kPortdReasonSize];
    if (user.resting) {
        std::snprintf(reason, sizeof reason, "uid %u is past its budget (%ld accesses a second); try again later",
                      connection.client.uid, kAccessesPerSecond);
        return RefuseConnection(fd, connection.client.uid, reason, now);
    }
    if (user.connections >= kMaxConnectionsPerUser) {
        std::snprintf(reason, sizeof reason, "uid %u holds %d connections already, the most for one user",
                      connection.client.uid, kMaxConnectionsPerUser);
        return RefuseConnection(fd, connection.client.uid, reason, now);
    }
    if (Connections.size() >= kMaxConnections && !MakeRoom(user.connections, now)) {
        std::snprintf(reason, sizeof reason, "too many connections (%zu in all)", kMaxConnections);
        return RefuseConnection(fd, connection.client.uid, reason, now);
    }
    ++user.connections;
    Connections.push_back(connection);
}

// Closes a refused connection once its request came, it closed, or its time ran out.
void Linger(const std::vector<pollfd>& polled, std::size_t first, Nanoseconds now)
{
    std::size_t at = first;
    std::erase_if(Refused, [&](const Lingering& refused) {
        if (polled[at++].revents == 0 && refused.until > now) return false;
        // Read first: closing with its request unread would reset the
        // connection, and the client could lose the refusal.
        unsigned char request[kPortdBatchRequestSize];
        recv(refused.fd, request, sizeof request, MSG_DONTWAIT);
        close(refused.fd);
        return true;
    });
}

}  // namespace

void Serve(int listener, gid_t gid, const std::string& groupName, const PortPolicy& policy, const Bus& bus)
{
    AccessGid = gid;
    GroupName = &groupName;
    Policy = &policy;
    Ports = &bus;

    // The stop signals are let through only while waiting, so none is missed.
    struct sigaction stop{};
    stop.sa_handler = RequestStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals, waiting;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);

    std::vector<pollfd> polled;
    while (!StopRequested) {
        Nanoseconds now = Now(), wake = -1;
        for (User& user : Users)
            if (user.resting && RestsUntil(user) <= now) user.resting = false;
        polled.assign(1, {listener, POLLIN, 0});
        for (const Connection& connection : Connections) {
            const User& user = UserOf(connection);
            if (user.resting) wake = wake < 0 ? RestsUntil(user) : std::min(wake, RestsUntil(user));
            polled.push_back({user.resting ? -1 : connection.fd, POLLIN, 0});
        }
        for (const Lingering& refused : Refused) {
            wake = wake < 0 ? refused.until : std::min(wake, refused.until);
            polled.push_back({refused.fd, POLLIN, 0});
        }
        timespec timeout{};
        if (wake >= 0) {
            const Nanoseconds in = std::max<Nanoseconds>(wake - now, 0);
            timeout = {static_cast<time_t>(in / kSecond), static_cast<long>(in % kSecond)};
        }
        if (ppoll(polled.data(), polled.size(), wake < 0 ? nullptr : &timeout, &waiting) < 0) {
            if (errno == EINTR) continue;
            Log("poll: %s", std::strerror(errno));
            break;
        }
        now = Now();
        // Connections first, by their index in `polled`; new ones join after.
        std::size_t at = 1;
        std::erase_if(Connections, [&](Connection& connection) {
            const short events = polled[at++].revents;
            // A user that spent its budget earlier in this round waits for the next.
            if (events == 0 || UserOf(connection).resting || Receive(connection, now)) return false;
            Close(connection);
            return true;
        });
        Linger(polled, at, now);
        if (polled[0].revents & POLLIN) Accept(listener, now);
    }
    for (Connection& connection : Connections) Close(connection);
    for (const Lingering& refused : Refused) close(refused.fd);
}
