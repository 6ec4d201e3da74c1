#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/shared.h"
#include "platform/ports/ports.h"

// Every codec register access goes through these calls. A base port of 0
// means no codec: no port is touched, a read gives 0. An access waits for
// another thread's at most a little over a second (the port service's own
// deadline); held up longer, it finds no answer. Each returns, or sets
// *answered to, whether the access reached a granted pair and was answered
// (platform/ports/ports.h). The 0xFF of a read that was not answered is no
// register's byte: it must not be kept.
bool CodecWrite(std::uint8_t index, std::uint8_t value);
std::uint8_t CodecRead(std::uint8_t index, bool* answered = nullptr);
// Up to twelve writes in the order given, as one access with one base port:
// through the port service one request, elsewhere the writes one by one
// (PortWriteRegisters). Returns whether every write was answered.
bool CodecWriteBatch(const PortRegisterWrite* writes, std::size_t count);
// Points the calls above at the codec whose index port is `base`, for a
// program that has no profile to set it or that probes another base (the
// tool): the settings' basePort, which each call still reads once.
void PointCodecAt(std::uint16_t base);

// The registers the codec's pair reaches, a bit per register number (all on
// every backend but the kernel driver's controls; all without a base port),
// asking for the pair first where the base changed; and why the others are
// not reached, control bytes escaped (PortUncoveredReason).
std::uint32_t CodecCoveredRegisters();
std::string CodecUncoveredReason();

// Where the pair's backend tells of other programs' changes (the kernel
// driver's control events, the port service's notices, the virtual codec's
// change count): a descriptor that polls readable while some may be pending,
// -1 where it has none; whether it tells at all (not on the direct ports,
// nor before the pair was asked for); a wait for them of at most timeoutMs,
// which holds no lock and returns whether some may be pending (false at
// once where none are told); and the registers changed since the reader's
// last call, a bit per register number, false when not answered.
int CodecChangeDescriptor();
bool CodecTellsChanges();
bool CodecWaitForChanges(PortChangeReader reader, std::int32_t timeoutMs);
bool CodecReadChanges(PortChangeReader reader, std::uint32_t* changed);
// The base port for which access to the port pair was last requested; 0 = none.
extern Shared<std::uint32_t> PortAccessBase;
