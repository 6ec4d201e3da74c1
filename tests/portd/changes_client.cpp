// What a panel hears of other programs' changes through the port layer:
// opens 0x534 and reads I6 once, then polls PortChangeDescriptor and prints
// "changed 0xMASK" for every PortReadChanges that names registers, until
// standard input closes. Prints "watching" once the first look is done.
// A look is also taken about once a second, as a panel's timer would.

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ports/ports.h"

int main()
{
    std::string error;
    if (!SelectPortBackendFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::uint8_t value = 0;
    if (!RequestPortAccess(0x534, 0x535).ok() || !PortReadRegister(0x534, 6, &value, 0)) return 1;
    const int changes = PortChangeDescriptor();
    if (changes < 0) return 1;
    bool told = false;
    for (;;) {
        pollfd waits[] = {{changes, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(waits, 2, 1000) < 0) return 1;
        if (waits[1].revents) return 0;
        std::uint32_t changed = 0;
        if (PortReadChanges(0x534, PortChangeReader::Window, &changed) && changed)
            std::printf("changed 0x%x\n", changed);
        if (!told) std::printf("watching\n");
        told = true;
        std::fflush(stdout);
    }
}
