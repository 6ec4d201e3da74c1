/*
 * Gives the ALSA layer its driver table before offering that layer as a backend.
 */
#include "codec/driver_backend.h"

#include "codec/driver_maps.h"
#include "platform/ports/alsa.h"
#include "platform/ports/backend.h"

void OfferDriverBackend()
{
    AlsaUseDrivers(KernelDrivers, kKernelDriverCount);
    OfferPortBackend(AlsaPorts);
}
