#pragma once

// What tarvik-portd allows: which port pairs (ports.conf, or the usual bases
// that no driver holds) and which register accesses.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ports/ioports.h"
#include "platform/ports/service_protocol.h"

// The base ports a client may open; each allows base and base + 1.
using AllowedBases = std::vector<std::uint16_t>;

// Reads ports.conf: one base per line, hex with or without 0x, '#' starts a
// comment. The file must be a regular file (not a link) owned by root and
// writable by nobody else. A base listed twice is taken once, with a line in
// *notes; so is a file that lists no base. Returns false with one line in
// *error; *missing tells a file that does not exist.
bool ReadPortsConfig(const std::string& path, AllowedBases* bases, std::vector<std::string>* notes, bool* missing,
                     std::string* error);

// The codec's usual bases (UsualBases, codec/registers.h) whose pair no
// range of /proc/ioports (platform/ports/ioports.h) overlaps.
AllowedBases FreeUsualBases(const std::vector<PortRange>& held);

// "0x534 is held by the kernel driver WSS": the first port of the pair that
// `range` covers.
std::string HeldPairText(std::uint16_t base, const PortRange& range);

// The usual bases left out because a driver holds them, for the line the
// service starts with: "0x534 (held by the kernel driver WSS)", joined by
// ", "; empty when none is.
std::string LeftOutText(const std::vector<PortRange>& held);

// Which pairs may be opened, and who holds the others (named in refusals).
struct PortPolicy {
    AllowedBases bases;
    std::vector<PortRange> held;
};

// The bus the service drives: the real ports or the virtual codec.
struct Bus {
    void (*write)(std::uint32_t port, std::uint8_t value);
    std::uint8_t (*read)(std::uint32_t port);
};

// A connection's state: who it is, the pair it opened (0: none), and what
// it is told of other clients' changes.
struct Client {
    std::uint32_t uid = 0;
    bool member = false;  // root, or in the service's group
    std::uint16_t base = 0;
    bool watching = false;      // it asked for changes once
    std::uint32_t changed = 0;  // registers changed by others since it last asked
    bool notified = false;      // a Changed notice sent since it last asked
};

// How many bytes a request whose first sizeof(PortdRequest) bytes are
// `request` occupies on the connection: the size it declares, when it is
// of this protocol and declares at least a header.
std::size_t RequestLength(const PortdRequest& request);

// How many bytes the reply to `request` has: a whole PortdReply for this
// protocol, the part every version shares for any other.
std::size_t ReplyLength(const PortdRequest& request);

// Checks one request against the policy and, when it passes, performs it on
// the bus. `batch` holds the bytes that followed the header, when the
// request declared sizeof(PortdRequest) + sizeof(PortdBatch) bytes; else null.
PortdReply HandleRequest(const PortdRequest& request, const PortdBatch* batch, Client& client, const PortPolicy& policy,
                         const std::string& group, const Bus& bus);
