/*
 * Raw port access through ioperm, inb and outb on x86; elsewhere the grant fails with EOPNOTSUPP,
 * writes do nothing and reads give 0xFF.
 */
#include <cerrno>

#include "platform/ports/backends.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>

std::uint32_t HardwareGrantThisThread(std::uint32_t first, std::uint32_t last)
{
    // ioperm takes a count, not an end: 0x530 to 0x531 gives 2.
    return ioperm(first, last - first + 1, 1) == 0 ? 0 : static_cast<std::uint32_t>(errno);
}

void HardwareWrite(std::uint32_t port, std::uint8_t value) { outb(value, static_cast<unsigned short>(port)); }

std::uint8_t HardwareRead(std::uint32_t port) { return inb(static_cast<unsigned short>(port)); }

#else
// No port instructions on this machine: every pair is denied.

std::uint32_t HardwareGrantThisThread(std::uint32_t, std::uint32_t) { return EOPNOTSUPP; }

void HardwareWrite(std::uint32_t, std::uint8_t) {}

std::uint8_t HardwareRead(std::uint32_t) { return 0xFF; }

#endif
