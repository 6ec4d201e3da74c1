// The recorder for tests: every operation with its thread.

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "platform/ports/recorded.h"

namespace {

std::mutex RecordMutex;
std::vector<PortOperation> Record;
std::atomic<RecordedReadAnswer> Answer{nullptr};
std::atomic<std::uint32_t> Grant{0};

void Append(const PortOperation& operation)
{
    std::lock_guard hold(RecordMutex);
    Record.push_back(operation);
}

// Every request, whatever its pair; the grant SetRecordedGrant asked for.
std::uint32_t Request(std::uint32_t first, std::uint32_t last)
{
    Append({PortOperation::Request, pthread_self(), first, last, 0});
    return Grant.load();
}

void Write(std::uint32_t port, std::uint8_t value) { Append({PortOperation::Write, pthread_self(), port, port, value}); }

std::uint8_t Read(std::uint32_t port)
{
    const RecordedReadAnswer answer = Answer.load();
    const std::uint8_t value = answer ? answer(port) : 0xFF;
    Append({PortOperation::Read, pthread_self(), port, port, value});
    return value;
}

}  // namespace

const PortBackend RecordedPorts = {
    .name = nullptr,
    .grant = Request,
    .write = Write,
    .read = Read,
};

std::vector<PortOperation> RecordedPortOperations()
{
    std::lock_guard hold(RecordMutex);
    return Record;
}

void ClearRecordedPortOperations()
{
    std::lock_guard hold(RecordMutex);
    Record.clear();
}

void SetRecordedReadAnswer(RecordedReadAnswer answer) { Answer = answer; }

void SetRecordedGrant(std::uint32_t status) { Grant = status; }
