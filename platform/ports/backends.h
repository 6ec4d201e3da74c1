#pragma once

// The backends behind platform/ports.h. Only the port layer calls them, and
// only for a port of the current pair that fits in the 16-bit port space.

#include <cstddef>
#include <cstdint>

#include "platform/ports/ports.h"

// Hardware: asks the kernel for the calling thread's access to first..last;
// returns 0 or an errno value.
std::uint32_t HardwareGrantThisThread(std::uint32_t first, std::uint32_t last);
void HardwareWrite(std::uint32_t port, std::uint8_t value);
std::uint8_t HardwareRead(std::uint32_t port);

// Returns the grant SetRecordedGrant asked for: 0, or an errno value.
std::uint32_t RecordRequest(std::uint32_t first, std::uint32_t last);
void RecordWrite(std::uint32_t port, std::uint8_t value);
std::uint8_t RecordRead(std::uint32_t port);

// The port service: one connection per process, made on the first request
// and on a new choice of socket. Each call returns 0; EACCES with the
// service's reason where it refused; EINTR where the caller's waits were cut
// short (nothing lost: the next call connects again); or, with one line in
// `reason`, the error that lost the connection. A broken connection is made
// again at once, once; after a loss every call gives ENOTCONN and the same
// reason until a second has passed, then the next one tries again, reopening
// the pair, with a short deadline.
constexpr std::size_t kServiceReasonSize = 160;
void ServiceUseSocket(const char* path);
std::uint32_t ServiceOpenPair(std::uint32_t base, char (&reason)[kServiceReasonSize]);
std::uint32_t ServiceWriteRegister(std::uint8_t index, std::uint8_t value, char (&reason)[kServiceReasonSize]);
std::uint32_t ServiceReadRegister(std::uint8_t index, std::uint8_t* value, char (&reason)[kServiceReasonSize]);
std::uint32_t ServiceWriteRegisters(const PortRegisterWrite* writes, std::size_t count,
                                    char (&reason)[kServiceReasonSize]);
