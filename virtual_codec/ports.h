#pragma once

#include "platform/ports/backend.h"

// The virtual codec as a port backend, TARVIK_PORTS=virtual once the program
// offers it: the chip of TARVIK_VIRTUAL_CODEC at TARVIK_VIRTUAL_BASE
// (OpenVirtualCodecFromEnvironment, chip.h), opened when it is selected.
extern const PortBackend VirtualPorts;
