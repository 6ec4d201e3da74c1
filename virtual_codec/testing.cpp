/*
 * Locks the current chip and returns without unlocking; without a chip, does nothing.
 */
#include "virtual_codec/testing.h"

#include "virtual_codec/chip_file.h"

using namespace vcodec;

void VirtualCodecAbandonLock()
{
    if (ChipFile* chip = Chip.load(std::memory_order_relaxed)) (void)Lock(*chip);
}
