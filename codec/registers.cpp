#include "codec/registers.h"

#include <cstdio>
#include <cstdlib>

#include "codec/port_access.h"

RegisterCopy RegisterShadow;
Shared<std::int32_t> LockFlags[kGroupCount];
Shared<std::int32_t> BothFlags[kStereoGroupCount];

int RegisterCopy::SlotOf(std::uint8_t reg) noexcept
{
    const int slot = SlotOrNone(reg);
    if (slot < 0) {  // a caller's fault, never the user's
        std::fprintf(stderr, "tarvik: register %u has no place in the register copy\n", reg);
        std::abort();
    }
    return slot;
}

void ReadAllRegisters()
{
    for (const std::uint8_t reg : ReadAllOrder) RegisterShadow[reg] = CodecRead(reg);
}
