// The recorder for tests: every operation with its thread.

#include "platform/ports/recorded.h"

#include <pthread.h>

// Holds the lock for the push alone, so entries from several threads stand in the order they took
// the lock.
void RecordedPortBackend::Append(const PortOperation& operation)
{
    std::lock_guard hold(mutex_);
    record_.push_back(operation);
}

std::vector<PortOperation> RecordedPortBackend::Operations()
{
    std::lock_guard hold(mutex_);
    // The copy is made before the lock is released, so later operations don't alter what the
    // caller holds.
    return record_;
}

// Empties the record only; the grant and the read answer stay as set.
void RecordedPortBackend::Clear()
{
    std::lock_guard hold(mutex_);
    record_.clear();
}

// Every request, whatever its pair.
void RecordedPortBackend::Requested(std::uint32_t first, std::uint32_t last)
{
    Append({PortOperation::Request, pthread_self(), first, last, 0});
}

// The grant SetGrant asked for.
PortStatus RecordedPortBackend::Grant(std::uint32_t, std::uint32_t)
{
    // Loaded once, so the value tested is the value reported even if SetGrant runs meanwhile.
    const int error = grant_.load();
    return error == 0 ? PortStatus{} : IopermRefused(error);
}

void RecordedPortBackend::Write(std::uint32_t port, std::uint8_t value)
{
    Append({PortOperation::Write, pthread_self(), port, port, value});
}

std::uint8_t RecordedPortBackend::Read(std::uint32_t port)
{
    const RecordedReadAnswer answer = answer_.load();
    // Runs before Append, so an answer that calls Operations() doesn't yet find this read, nor
    // lock mutex_ twice.
    const std::uint8_t value = answer ? answer(port) : 0xFF;
    Append({PortOperation::Read, pthread_self(), port, port, value});
    return value;
}

RecordedPortBackend RecordedPorts;

std::vector<PortOperation> RecordedPortOperations() { return RecordedPorts.Operations(); }

void ClearRecordedPortOperations() { RecordedPorts.Clear(); }

void SetRecordedReadAnswer(RecordedReadAnswer answer) { RecordedPorts.SetReadAnswer(answer); }

void SetRecordedGrant(int error) { RecordedPorts.SetGrant(error); }
