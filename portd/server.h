#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/types.h>

#include "portd/policy.h"

// What one user may hold and use of the service, so that no member of the
// group can lock the others out or take the service's CPU from the machine.
// A user is a uid, a member's subordinate uids counted as the member
// (portd/accounts.h).
constexpr std::size_t kMaxConnections = 64;
constexpr int kMaxConnectionsPerUser = 8;
// Each user's budget, in requests (a batch is one, the bytes of an oversized
// request one a KiB, a new connection kConnectionCost, and each change notice
// one to the writer whose write caused it): refilled at kRequestsPerSecond,
// of which kBurstRequests may come at once. A user past it is not read from
// until half the burst has refilled: its requests wait their turn. Its debt
// runs at most kMostDebtMilliseconds ahead, so that a flood's rest ends soon
// after the flood, and a request that waits its turn is answered well within
// a client's deadline (a second).
constexpr long kRequestsPerSecond = 20000;
constexpr long kBurstRequests = 200;
constexpr long kConnectionCost = 20;
constexpr long kMostDebtMilliseconds = 250;
// The service runs at SCHED_FIFO: whatever the number of users, it takes at
// most this share of one CPU (all its threads), with bursts of up to
// kCpuBurstMilliseconds, and rests (serving no one) while over it, until
// half the burst is paid off.
constexpr int kCpuPercent = 30;
constexpr int kCpuBurstMilliseconds = 4;
// The listening socket's backlog, as in tarvik-portd.socket: the service
// takes every pending connection each turn, and a client's connect waits
// for room up to its deadline.
constexpr int kListenBacklog = SOMAXCONN;
// Refusals logged for one connection; the rest in one line when it closes.
constexpr unsigned kRefusalsLoggedPerConnection = 3;

// Serves clients on the listening socket until SIGTERM or SIGINT: one
// request at a time, across every connection. A client may connect when it
// is root or a member of `gid`.
void Serve(int listener, gid_t gid, const std::string& groupName, const PortPolicy& policy, const Bus& bus);
