#pragma once

#include <string>
#include <sys/types.h>

#include "portd/policy.h"

// What one user may hold and use of the service, so that no member of the
// group can lock the others out or take the service's CPU from the machine.
constexpr std::size_t kMaxConnections = 64;
constexpr int kMaxConnectionsPerUser = 8;
// Each user's budget, in register accesses (a request costs 1, a batch its
// count of writes, the bytes of an oversized request 1 a KiB): refilled at
// kAccessesPerSecond, of which kBurstAccesses may come at once. A user past
// it is not read from until half the burst has refilled.
constexpr long kAccessesPerSecond = 20000;
constexpr long kBurstAccesses = 200;
// Refusals logged for one connection; the rest in one line when it closes.
constexpr unsigned kRefusalsLoggedPerConnection = 3;

// Serves clients on the listening socket until SIGTERM or SIGINT: one
// request at a time, across every connection. A client may connect when it
// is root or a member of `gid`.
void Serve(int listener, gid_t gid, const std::string& groupName, const PortPolicy& policy, const Bus& bus);
