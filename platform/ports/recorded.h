#pragma once

// For tests only: the recording backend, in the target tarvik_ports_testing,
// which no program links. Every operation with its thread.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/ports/backend.h"

struct PortOperation {
    enum Kind { Request, Write, Read } kind;
    unsigned long thread;  // pthread_self() of the caller
    std::uint32_t port;    // Request: first port
    std::uint32_t last;    // Request: last port
    std::uint8_t value;    // Write: byte written; Read: byte returned
};
// What a recorded read returns; by default 0xFF, as on an empty bus. It is
// called outside the recorder's lock, so it may look at the record.
using RecordedReadAnswer = std::uint8_t (*)(std::uint32_t port);

class RecordedPortBackend : public BytePortBackend {
public:
    std::vector<PortOperation> Operations();
    void Clear();
    void SetReadAnswer(RecordedReadAnswer answer) { answer_ = answer; }
    // What a request gets: 0 (the default) grants the pair, an errno value
    // denies it as a refused ioperm would.
    void SetGrant(int error) { grant_ = error; }

    void Requested(std::uint32_t first, std::uint32_t last) override;

protected:
    PortStatus Grant(std::uint32_t first, std::uint32_t last) override;
    void Write(std::uint32_t port, std::uint8_t value) override;
    std::uint8_t Read(std::uint32_t port) override;

private:
    void Append(const PortOperation& operation);

    std::mutex mutex_;
    std::vector<PortOperation> record_;  // under mutex_
    std::atomic<RecordedReadAnswer> answer_{nullptr};
    std::atomic<int> grant_{0};
};
extern RecordedPortBackend RecordedPorts;

std::vector<PortOperation> RecordedPortOperations();
void ClearRecordedPortOperations();
void SetRecordedReadAnswer(RecordedReadAnswer answer);
void SetRecordedGrant(int error);
