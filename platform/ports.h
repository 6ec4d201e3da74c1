#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Port I/O. Ports are passed as 32-bit numbers so that base + 1 of the base
// 0xFFFF stays 0x10000: a port outside the 16-bit space is one where nothing
// answers (no port operation; a read gives 0xFF), never port 0.
//
// The backend is chosen once, before the first port operation, from the
// environment variable TARVIK_PORTS: "hardware" (the default) or "virtual".

void PortWriteByte(std::uint32_t port, std::uint8_t value);
std::uint8_t PortReadByte(std::uint32_t port);

// Asks for access to the ports first..last (both included). Returns 0 when
// granted, else an errno value. Later accesses to a pair that cannot be
// granted do nothing and read 0xFF.
std::uint32_t RequestPortAccess(std::uint32_t first, std::uint32_t last);

enum class PortBackend { Hardware, Virtual, Recording };

// Selects the backend from TARVIK_PORTS. On a bad value returns false and
// sets *error to one line for stderr.
bool SelectPortBackendFromEnvironment(std::string* error);
void SelectPortBackend(PortBackend backend);
PortBackend CurrentPortBackend();

// Denied access: one line on stderr per pair, and the handler (if set) is
// called, on whichever thread hit the denial, with the pair's first port.
using PortDenialHandler = void (*)(std::uint32_t firstPort);
void SetPortDenialHandler(PortDenialHandler handler);
// The reason for the last denied pair, for the window that tells the user.
std::string LastPortDenial();

// The recording backend, for tests: every operation with its thread.
struct PortOperation {
    enum Kind { Request, Write, Read } kind;
    unsigned long thread;      // pthread_self() of the caller
    std::uint32_t port;        // Request: first port
    std::uint32_t last;        // Request: last port
    std::uint8_t value;        // Write: byte written; Read: byte returned
};
std::vector<PortOperation> RecordedPortOperations();
void ClearRecordedPortOperations();
// What a recorded read returns; by default 0xFF, as on an empty bus.
using RecordedReadAnswer = std::uint8_t (*)(std::uint32_t port);
void SetRecordedReadAnswer(RecordedReadAnswer answer);
