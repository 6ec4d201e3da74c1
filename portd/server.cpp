#include "portd/server.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "portd/accounts.h"
#include "portd/framing.h"
#include "portd/log.h"

namespace {

using Nanoseconds = std::int64_t;
constexpr Nanoseconds kSecond = 1'000'000'000;
constexpr Nanoseconds kPerRequest = kSecond / kRequestsPerSecond;
constexpr Nanoseconds kBurstTime = kBurstRequests * kPerRequest;
constexpr Nanoseconds kCpuBurst = kCpuBurstMilliseconds * 1'000'000LL;
// A refused connection is kept open this long for its first request, so
// that the client reads the refusal as that request's reply.
constexpr Nanoseconds kRefusedLinger = kSecond;
constexpr std::size_t kMaxLingering = 256;
// Accepts between two looks at the service's CPU share.
constexpr int kAcceptsPerLook = 16;

volatile std::sig_atomic_t StopRequested = 0;
void RequestStop(int) { StopRequested = 1; }

Nanoseconds Clock(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return Nanoseconds(now.tv_sec) * kSecond + now.tv_nsec;
}

Nanoseconds Now() { return Clock(CLOCK_MONOTONIC); }

// One user's connections and budget. The budget is a cell-rate account:
// `due` is when the user's requests so far are paid off.
struct User {
    std::uint32_t uid;
    int connections = 0;
    Nanoseconds due = 0;
    bool resting = false;  // past its budget: not read from
};

struct Connection {
    int fd;
    Client client;
    std::uint32_t account;  // the uid it is charged to
    RequestFraming framing;
    Nanoseconds heard = 0;  // when it last sent anything
    unsigned refusals = 0;
    bool closing = false;  // ended, broken, or not reading what it is sent
};

struct Lingering {
    int fd;
    Nanoseconds until;
};

// What the service last wrote to or read from each register of a pair, so
// that a write of the value already there is no change.
struct PairView {
    std::uint16_t base;
    std::uint32_t known = 0;
    std::uint8_t values[32] = {};
};

// The service's state, set up by Serve.
gid_t AccessGid;
const std::string* GroupName;
const PortPolicy* Policy;
const Bus* Ports;
std::vector<User> Users;
std::vector<Connection> Connections;
std::vector<Lingering> Refused;
std::vector<PairView> Views;

// The CPU share: the service's CPU time past its share of the time since
// it was last looked at, as a debt paid off while it rests.
Nanoseconds CpuDebt = 0, CpuLookedAt = 0, CpuUsedAt = 0;

// How long the service is to rest before serving again; 0 within its share.
Nanoseconds CpuRest(Nanoseconds now)
{
    const Nanoseconds used = Clock(CLOCK_PROCESS_CPUTIME_ID);
    CpuDebt = std::max<Nanoseconds>(0, CpuDebt + (used - CpuUsedAt) - (now - CpuLookedAt) * kCpuPercent / 100);
    CpuUsedAt = used;
    CpuLookedAt = now;
    // Rests until half the burst is paid off: short rests, so that a lock
    // client's wait on the service stays short too.
    return CpuDebt > kCpuBurst ? (CpuDebt - kCpuBurst / 2) * 100 / kCpuPercent : 0;
}

User& UserOf(std::uint32_t uid, Nanoseconds now)
{
    std::erase_if(Users, [now](const User& user) { return user.connections == 0 && user.due <= now; });
    const auto found = std::find_if(Users.begin(), Users.end(), [uid](const User& user) { return user.uid == uid; });
    if (found != Users.end()) return *found;
    return Users.emplace_back(User{uid});
}

User& UserOf(const Connection& connection)
{
    return *std::find_if(Users.begin(), Users.end(), [&](const User& user) { return user.uid == connection.account; });
}

void Charge(User& user, long requests, Nanoseconds now)
{
    const Nanoseconds mostDue = now + Nanoseconds(kMostDebtMilliseconds) * 1'000'000;
    user.due = std::min(std::max(user.due, now) + requests * kPerRequest, mostDue);
    if (user.due - now > kBurstTime) user.resting = true;
}

// When a resting user may be read from again: half its burst refilled.
Nanoseconds RestsUntil(const User& user) { return user.due - kBurstTime / 2; }

// "uid 1001", or "uid 100005 (of uid 1001)" for a subordinate uid.
struct WhoText {
    char text[48];
};
WhoText Who(std::uint32_t uid, std::uint32_t account)
{
    WhoText who;
    if (uid == account)
        std::snprintf(who.text, sizeof who.text, "uid %u", uid);
    else
        std::snprintf(who.text, sizeof who.text, "uid %u (of uid %u)", uid, account);
    return who;
}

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
        LogAboutClient("%s refused: %s", Who(connection.client.uid, connection.account).text, reason);
}

void Close(Connection& connection)
{
    close(connection.fd);
    --UserOf(connection).connections;
    if (connection.refusals > kRefusalsLoggedPerConnection)
        LogAboutClient("%s: %u more refusals on one connection not logged",
                       Who(connection.client.uid, connection.account).text,
                       connection.refusals - kRefusalsLoggedPerConnection);
}

// Whole or not at all: a client that does not read what it is sent is
// dropped rather than waited for.
bool SendWhole(int fd, const PortdReply& reply, std::size_t size)
{
    return send(fd, &reply, size, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(size);
}

PairView& ViewOf(std::uint16_t base)
{
    const auto found =
        std::find_if(Views.begin(), Views.end(), [base](const PairView& view) { return view.base == base; });
    if (found != Views.end()) return *found;
    return Views.emplace_back(PairView{base});
}

// Puts `value` in the view; true when that changed what the view held.
bool Record(PairView& view, std::uint8_t index, std::uint8_t value)
{
    const std::uint32_t bit = 1u << index;
    const bool changed = !(view.known & bit) || view.values[index] != value;
    view.known |= bit;
    view.values[index] = value;
    return changed;
}

// After a request done: the view takes what it wrote or read, and every
// other watcher of the pair hears of the registers whose value it changed,
// by one notice until it asks, each notice charged to the writer.
void Follow(Connection& writer, const FramedRequest& framed, const PortdReply& reply, Nanoseconds now)
{
    const PortdRequest& request = framed.request;
    PairView& view = ViewOf(writer.client.base);
    std::uint32_t changed = 0;
    switch (request.op) {
    case PortdOp::ReadRegister: Record(view, request.index, reply.value); return;
    case PortdOp::WriteRegister:
        if (Record(view, request.index, request.value)) changed |= 1u << request.index;
        break;
    case PortdOp::WriteRegisters:
        for (std::size_t at = 0; at < request.value; ++at)
            if (Record(view, framed.batch.writes[at].index, framed.batch.writes[at].value))
                changed |= 1u << framed.batch.writes[at].index;
        break;
    default: return;
    }
    if (changed == 0) return;
    PortdReply notice{};
    notice.status = PortdStatus::Changed;
    for (Connection& other : Connections) {
        if (&other == &writer || other.closing || other.client.base != writer.client.base || !other.client.watching)
            continue;
        other.client.changed |= changed;
        if (other.client.notified) continue;
        other.client.notified = true;
        Charge(UserOf(writer), 1, now);
        if (!SendWhole(other.fd, notice, sizeof notice)) other.closing = true;
    }
}

// Answers the request gathered; false when the connection is to be closed.
bool Answer(Connection& connection, Nanoseconds now)
{
    const FramedRequest framed = FramingTake(connection.framing);
    const PortdReply reply = HandleRequest(framed.request, framed.hasBatch ? &framed.batch : nullptr, connection.client,
                                           *Policy, *GroupName, *Ports);
    Charge(UserOf(connection), 1 + long(FramingSkipping(connection.framing) / 1024), now);
    if (reply.status == PortdStatus::Ok)
        Follow(connection, framed, reply, now);
    else
        NoteRefusal(connection, reply.reason);
    return SendWhole(connection.fd, reply, ReplyLength(framed.request));
}

// Reads what the client sent and answers at most one whole request, so that
// every client takes its turn. False when the connection is to be closed
// (end, error, or a mid-request disconnect).
bool Receive(Connection& connection, Nanoseconds now)
{
    for (;;) {
        unsigned char scratch[4096];
        unsigned char* space = FramingSpace(connection.framing);
        const std::size_t want =
            space ? FramingWants(connection.framing) : std::min(FramingWants(connection.framing), sizeof scratch);
        const ssize_t got = recv(connection.fd, space ? space : scratch, want, MSG_DONTWAIT);
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        connection.heard = now;
        if (FramingTook(connection.framing, static_cast<std::size_t>(got))) return Answer(connection, now);
    }
}

// Sends a refusal or a busy reply to the request the client is about to
// send and keeps the connection open until that request comes (or a
// while), so that the client reads the reason rather than a lost
// connection.
void RefuseConnection(int fd, PortdStatus status, const char* who, const char* reason, Nanoseconds now)
{
    PortdReply reply{};
    reply.status = status;
    std::snprintf(reply.reason, sizeof reply.reason, "%s%s", status == PortdStatus::Busy ? "busy, try again: " : "",
                  reason);
    SendWhole(fd, reply, sizeof reply);
    LogAboutClient("%s refused: %s", who, reply.reason);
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
    LogAboutClient("closed a connection of %s, silent for %lld ms, to make room (%zu connections in all)",
                   Who(victim->client.uid, victim->account).text,
                   static_cast<long long>((now - victim->heard) / 1'000'000), kMaxConnections);
    Close(*victim);
    Connections.erase(victim);
    return true;
}

// Closes the connections of `account` whose clients have gone with nothing
// left unread, so that a user's new connection is not counted against ones
// whose close the loop has not come to yet.
void DropDeparted(std::uint32_t account)
{
    std::erase_if(Connections, [&](Connection& connection) {
        char byte;
        if (connection.account != account || recv(connection.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0) return false;
        Close(connection);
        return true;
    });
}

// Takes one pending connection; false when none is left.
bool Accept(int listener, Nanoseconds now)
{
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return errno == EINTR || errno == ECONNABORTED;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {  // no one to account it to
        close(fd);
        return true;
    }
    Connection connection{fd, {peer.uid, IsMember(fd, peer)}, AccountOf(peer.uid), {}};
    connection.heard = now;
    User& user = UserOf(connection.account, now);
    Charge(user, kConnectionCost, now);
    const WhoText who = Who(peer.uid, connection.account);
    char reason[kPortdReasonSize];
    if (user.connections >= kMaxConnectionsPerUser) DropDeparted(connection.account);
    if (user.connections >= kMaxConnectionsPerUser) {
        std::snprintf(reason, sizeof reason, "uid %u holds %d connections already, the most for one user",
                      connection.account, kMaxConnectionsPerUser);
        RefuseConnection(fd, PortdStatus::Busy, who.text, reason, now);
        return true;
    }
    if (Connections.size() >= kMaxConnections && !MakeRoom(user.connections, now)) {
        std::snprintf(reason, sizeof reason, "too many connections (%zu in all)", kMaxConnections);
        RefuseConnection(fd, PortdStatus::Busy, who.text, reason, now);
        return true;
    }
    ++user.connections;
    Connections.push_back(connection);
    return true;
}

// Every pending connection, unless the service's CPU share runs out first.
void AcceptPending(int listener, Nanoseconds now)
{
    for (int taken = 1; Accept(listener, now); ++taken)
        if (taken % kAcceptsPerLook == 0 && CpuRest(now = Now()) > 0) return;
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

timespec Timeout(Nanoseconds in)
{
    in = std::max<Nanoseconds>(in, 0);
    return {static_cast<time_t>(in / kSecond), static_cast<long>(in % kSecond)};
}

}  // namespace

void Serve(int listener, gid_t gid, const std::string& groupName, const PortPolicy& policy, const Bus& bus)
{
    AccessGid = gid;
    GroupName = &groupName;
    Policy = &policy;
    Ports = &bus;
    // Every pending connection is taken until none is left.
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);

    // The stop signals are let through only while waiting, so none is missed.
    struct sigaction stop {};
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

    CpuLookedAt = Now();
    CpuUsedAt = Clock(CLOCK_PROCESS_CPUTIME_ID);
    std::vector<pollfd> polled;
    while (!StopRequested) {
        Nanoseconds now = Now(), wake = -1;
        if (const Nanoseconds rest = CpuRest(now)) {  // over its share: no one is served meanwhile
            const timespec timeout = Timeout(rest);
            ppoll(nullptr, 0, &timeout, &waiting);
            continue;
        }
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
        const timespec timeout = Timeout(wake - now);
        if (ppoll(polled.data(), polled.size(), wake < 0 ? nullptr : &timeout, &waiting) < 0) {
            if (errno == EINTR) continue;
            Log("poll: %s", std::strerror(errno));
            break;
        }
        now = Now();
        // Connections first, by their index in `polled`; new ones join after.
        const std::size_t polledConnections = Connections.size();
        for (std::size_t at = 0; at < polledConnections; ++at) {
            Connection& connection = Connections[at];
            // A user that spent its budget earlier in this round waits for the next.
            if (polled[1 + at].revents == 0 || connection.closing || UserOf(connection).resting) continue;
            if (!Receive(connection, now)) connection.closing = true;
        }
        std::erase_if(Connections, [](Connection& connection) {
            if (connection.closing) Close(connection);
            return connection.closing;
        });
        Linger(polled, 1 + polledConnections, now);
        if (polled[0].revents & POLLIN) AcceptPending(listener, now);
    }
    for (Connection& connection : Connections) Close(connection);
    for (const Lingering& refused : Refused) close(refused.fd);
}
