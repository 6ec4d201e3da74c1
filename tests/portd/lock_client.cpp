// The panel's lock thread as a client of the port service: rewrites DAC and
// Line at 0x534 every millisecond from the register copy, whose bytes are
// given as REG=VALUE arguments (hex), until standard input closes. Prints
// "running" once the thread has started.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/port_access.h"
#include "codec/registers.h"
#include "lock/lock_thread.h"
#include "platform/ports/ports.h"
#include "codec/mixer_settings.h"

int main(int argc, char** argv)
{
    std::string error;
    if (!SelectPortBackendFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    for (int at = 1; at < argc; ++at) {
        char* value = nullptr;
        const long reg = std::strtol(argv[at], &value, 10);
        if (*value != '=' || !RegisterCopy::IsManaged(static_cast<std::uint8_t>(reg))) return 2;
        RegisterShadow[static_cast<std::uint8_t>(reg)] = static_cast<std::uint8_t>(std::strtol(value + 1, nullptr, 16));
    }
    LockFlag(ChannelGroup::Dac) = 1;
    LockFlag(ChannelGroup::Line) = 1;
    Settings.basePort = 0x534;
    Settings.lockRate = 1;
    StartLockThread();
    OpenLockStartGate();
    if (LockThreadId == 0) return 1;
    std::printf("running\n");
    std::fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    StopLockThread();
    return LastPortDenial().empty() ? 0 : 1;
}
