#pragma once

// The wire protocol of tarvik-portd, shared by the service and its clients.
// A client sends one fixed-size request and waits for its fixed-size reply;
// the service handles one request at a time, so a register access (index
// write, then the data access) is never split by another client's.
//
// A connection first opens a base port pair, then reads and writes registers
// of it. A refused request leaves the connection as it was (a refused open
// closes the pair opened before) and the reply says why.

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kPortdMagic = 0x31445054;  // "TPD1": the protocol's version
constexpr const char* kPortdDefaultSocket = "/run/tarvik/portd.sock";

enum class PortdOp : std::uint8_t {
    OpenPair = 1,       // base: the index port; the data port is base + 1
    WriteRegister = 2,  // index, value
    ReadRegister = 3,   // index; the reply carries the value
    WriteRegisters = 4, // value: a count 1..kPortdBatchMax; a PortdBatch follows the request
};

struct PortdRequest {
    std::uint32_t magic;  // kPortdMagic
    std::uint16_t size;   // sizeof(PortdRequest), or kPortdBatchRequestSize for a batch; more bytes are
                          // skipped and the request refused
    PortdOp op;
    std::uint8_t index;   // register 0..31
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
};

constexpr std::size_t kPortdReasonSize = 120;

struct PortdReply {
    PortdStatus status;
    std::uint8_t value;      // ReadRegister: the register's byte
    std::uint8_t reserved[6];
    char reason[kPortdReasonSize];  // Refused: why, NUL-terminated
};
static_assert(sizeof(PortdReply) == 128);
