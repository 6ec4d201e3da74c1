#pragma once

#include <string>
#include <sys/types.h>

#include "portd/policy.h"

// Serves clients on the listening socket until SIGTERM or SIGINT: one
// request at a time, across every connection. A client may connect when it
// is root or a member of `gid`.
void Serve(int listener, gid_t gid, const std::string& groupName, const AllowedBases& bases, const Bus& bus);
