#pragma once

// The wire protocol of tarvik-portd, shared by the service and its clients.
// A client sends one fixed-size request and waits for its fixed-size reply;
// the service handles one request at a time, so a register access (index
// write, then the data access) is never split by another client's.
//
// A connection first opens a base port pair, then reads and writes registers
// of it. A refused request leaves the connection as it was (a refused open
// closes the pair opened before) and the reply says why. A busy reply is a
// limit of the moment (too many connections, of the user or in all): the
// connection is closed, and the client tries again later, as after a loss.
//
// The service and its clients of one version speak one protocol, named by
// the magic. The first kPortdCommonReplySize bytes of a reply are laid out
// alike in every version, so a request of another version (or none) is
// answered with a refusal in that many bytes, which any client reads.

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kPortdMagic = 0x32445054;  // "TPD2": the protocol's version
constexpr const char* kPortdDefaultSocket = "/run/tarvik/portd.sock";

enum class PortdOp : std::uint8_t {
    OpenPair = 1,        // base: the index port; the data port is base + 1
    WriteRegister = 2,   // index, value
    ReadRegister = 3,    // index; the reply carries the value
    WriteRegisters = 4,  // value: a count 1..kPortdBatchMax; a PortdBatch follows the request
    // The registers of the open pair that other clients changed since the
    // last ReadChanges on this connection, in the reply's `changed`. The
    // first makes the connection a watcher: from then on, once another
    // client's write changes a register's value, the service sends one
    // Changed notice, and no other until the next ReadChanges.
    ReadChanges = 5,
};

struct PortdRequest {
    std::uint32_t magic;  // kPortdMagic
    std::uint16_t size;   // sizeof(PortdRequest), or kPortdBatchRequestSize for a batch; more bytes are
                          // skipped and the request refused
    PortdOp op;
    std::uint8_t index;  // register 0..31
    std::uint16_t base;
    std::uint8_t value;
    std::uint8_t reserved;  // 0
};
static_assert(sizeof(PortdRequest) == 12);

// The registers of one lock rewrite in one request: the service checks every
// entry first (a refusal writes nothing), then writes them in the order given,
// each index write and its data write as one access, and no other client's
// access falls between two of them. The request's size is
// kPortdBatchRequestSize, whatever the count. The reply:
// Ok with `value` the count, or a refusal naming the first bad entry.
constexpr std::size_t kPortdBatchMax = 12;
struct PortdRegisterWrite {
    std::uint8_t index;
    std::uint8_t value;
};
struct PortdBatch {
    PortdRegisterWrite writes[kPortdBatchMax];  // the first `count` are used, the rest 0
};
static_assert(sizeof(PortdBatch) == 24);
constexpr std::size_t kPortdBatchRequestSize = sizeof(PortdRequest) + sizeof(PortdBatch);

enum class PortdStatus : std::uint8_t {
    Ok = 0,
    Refused = 1,
    Busy = 2,     // a limit of the moment; the connection is then closed
    Changed = 3,  // not a reply: the notice a watcher gets between replies
};

constexpr std::size_t kPortdReasonSize = 200;

struct PortdReply {
    PortdStatus status;
    std::uint8_t value;  // ReadRegister: the register's byte
    std::uint8_t reserved[2];
    std::uint32_t changed;          // ReadChanges: a bit per register number
    char reason[kPortdReasonSize];  // Refused, Busy: why, NUL-terminated
};
static_assert(sizeof(PortdReply) == 208);
// What every version's reply begins with: status, value, six bytes, and the
// reason up to here (NUL-terminated within).
constexpr std::size_t kPortdCommonReplySize = 128;
