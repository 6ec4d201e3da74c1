#pragma once

// The backends behind platform/ports.h. Only the port layer calls them, and
// only for a port of the current pair that fits in the 16-bit port space.

#include <cstddef>
#include <cstdint>

// Hardware: asks the kernel for the calling thread's access to first..last;
// returns 0 or an errno value.
std::uint32_t HardwareGrantThisThread(std::uint32_t first, std::uint32_t last);
void HardwareWrite(std::uint32_t port, std::uint8_t value);
std::uint8_t HardwareRead(std::uint32_t port);

void RecordRequest(std::uint32_t first, std::uint32_t last);
void RecordWrite(std::uint32_t port, std::uint8_t value);
std::uint8_t RecordRead(std::uint32_t port);

// The port service: one connection per process, made on the first request
// and again after a failure or a new choice of socket. Each returns 0, or an errno value with one line
// in `reason` (the service's own where it refused).
constexpr std::size_t kServiceReasonSize = 160;
void ServiceUseSocket(const char* path);
std::uint32_t ServiceOpenPair(std::uint32_t base, char (&reason)[kServiceReasonSize]);
std::uint32_t ServiceWriteRegister(std::uint8_t index, std::uint8_t value, char (&reason)[kServiceReasonSize]);
std::uint32_t ServiceReadRegister(std::uint8_t index, std::uint8_t* value, char (&reason)[kServiceReasonSize]);
