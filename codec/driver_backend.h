#pragma once

// Offers the kernel driver's mixer controls as a port backend (AlsaPorts:
// TARVIK_PORTS=alsa, and hardware where a driver holds the base), with the
// maps of the kernel's drivers (codec/driver_maps.h) as its register maps. In the library
// tarvik_codec_alsa: the programs that call it may load alsa-lib (when the
// ALSA way is first tried), which the port service never does.
void OfferDriverBackend();
