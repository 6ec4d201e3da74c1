/*
 * Gives the ALSA layer its register map before offering it as backend.
 */
#include "codec/driver_backend.h"

#include "codec/register_fields.h"
#include "platform/ports/alsa.h"
#include "platform/ports/backend.h"

void OfferDriverBackend()
{
    AlsaUseRegisters(DriverRegisterMap.data(), kManagedRegisterCount);
    OfferPortBackend(AlsaPorts);
}
