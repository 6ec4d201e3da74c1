#pragma once

// For tests only: the recording backend, in the target tarvik_ports_testing,
// which no program links. Every operation with its thread.

#include <cstdint>
#include <vector>

#include "platform/ports/backend.h"

extern const PortBackend RecordedPorts;

struct PortOperation {
    enum Kind { Request, Write, Read } kind;
    unsigned long thread;  // pthread_self() of the caller
    std::uint32_t port;    // Request: first port
    std::uint32_t last;    // Request: last port
    std::uint8_t value;    // Write: byte written; Read: byte returned
};
std::vector<PortOperation> RecordedPortOperations();
void ClearRecordedPortOperations();
// What a recorded read returns; by default 0xFF, as on an empty bus. It is
// called outside the recorder's lock, so it may look at the record.
using RecordedReadAnswer = std::uint8_t (*)(std::uint32_t port);
void SetRecordedReadAnswer(RecordedReadAnswer answer);
// What a recorded access request gets: 0 (the default) grants the pair, an
// errno value denies it as a refused ioperm would.
void SetRecordedGrant(std::uint32_t status);
