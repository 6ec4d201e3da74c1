/*
 * Fills the port backend table with the virtual codec's functions, for calls through pointers.
 */
#include "virtual_codec/ports.h"

#include "virtual_codec/chip.h"

const PortBackend VirtualPorts = {
    .name = "virtual",
    .open = OpenVirtualCodecFromEnvironment,
    .write = VirtualCodecPortWrite,
    .read = VirtualCodecPortRead,
    .answered = VirtualCodecAnswered,
};
