// Takes the virtual codec's lock ($TARVIK_VIRTUAL_CODEC) and keeps it, as a
// tool stopped inside a port operation would; prints "holding" once it does.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "virtual_codec/chip.h"
#include "virtual_codec/testing.h"

int main()
{
    std::string error;
    if (!OpenVirtualCodecFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    VirtualCodecAbandonLock();
    std::printf("holding\n");
    std::fflush(stdout);
    pause();
}
