#pragma once

// What tarvik-portd allows: which port pairs (ports.conf, or the usual bases
// that no driver holds) and which register accesses.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ports/service_protocol.h"

// The base ports a client may open; each allows base and base + 1.
using AllowedBases = std::vector<std::uint16_t>;

// Reads ports.conf: one hex base per line, '#' starts a comment. The file
// must be owned by root and writable by nobody else. Returns false with one
// line in *error; *missing tells a file that does not exist.
bool ReadPortsConfig(const std::string& path, AllowedBases* bases, bool* missing, std::string* error);

// The ranges in /proc/ioports text that a driver holds (bus windows are
// not counted: they only contain the drivers' ranges). Without CAP_SYS_ADMIN
// the kernel shows every range as 0000-0000: *hidden is then set.
struct PortRange {
    std::uint32_t first, last;
};
std::vector<PortRange> ParseIoports(const std::string& text, bool* hidden);

// The codec's usual bases whose pair no range overlaps.
AllowedBases FreeUsualBases(const std::vector<PortRange>& held);

// The bus the service drives: the real ports or the virtual codec.
struct Bus {
    void (*write)(std::uint32_t port, std::uint8_t value);
    std::uint8_t (*read)(std::uint32_t port);
};

// A connection's state: who it is and the pair it opened (0: none).
struct Client {
    std::uint32_t uid = 0;
    bool member = false;  // root, or in the service's group
    std::uint16_t base = 0;
};

// Checks one request against the policy and, when it passes, performs it on
// the bus.
PortdReply HandleRequest(const PortdRequest& request, Client& client, const AllowedBases& bases,
                         const std::string& group, const Bus& bus);
