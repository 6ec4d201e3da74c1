// The real ports, each thread with its own grant.

#include <cerrno>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define TARVIK_PORT_INSTRUCTIONS 1
#endif

#include "platform/ports/backend.h"

namespace {

#ifdef TARVIK_PORT_INSTRUCTIONS
std::uint32_t GrantThisThread(std::uint32_t first, std::uint32_t last)
{
    return ioperm(first, last - first + 1, 1) == 0 ? 0 : static_cast<std::uint32_t>(errno);
}

void Write(std::uint32_t port, std::uint8_t value) { outb(value, static_cast<unsigned short>(port)); }

std::uint8_t Read(std::uint32_t port) { return inb(static_cast<unsigned short>(port)); }

#else
// No port instructions on this machine: every pair is denied.

std::uint32_t GrantThisThread(std::uint32_t, std::uint32_t) { return EOPNOTSUPP; }

void Write(std::uint32_t, std::uint8_t) {}

std::uint8_t Read(std::uint32_t) { return 0xFF; }

#endif

}  // namespace

const PortBackend DirectPorts = {
    .name = "direct",
    .grant = GrantThisThread,
    .grantPerThread = true,
    .write = Write,
    .read = Read,
};
