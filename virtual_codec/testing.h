#pragma once

// For tests only: the target tarvik_virtual_codec_testing, which no program
// links.

// Takes the chip's lock and never gives it back, as a process killed inside
// a port operation would.
void VirtualCodecAbandonLock();
