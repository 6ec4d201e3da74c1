#pragma once

// The mixer state kept across boots: a file in the profile's format (a
// [Tarvik] section with BasePort and the twelve register keys, as the
// panel saves them), so that a panel's profile serves as one too.

#include <cstdint>
#include <optional>
#include <string>

constexpr const char* kDefaultMixerStateFile = "/var/lib/tarvik/mixer.state";

// Where the kernel's driver holds the base: through its controls, or left
// alone (at boot and shutdown, where ALSA's own restore keeps its card).
enum class DriverBase { Through, LeftAlone };

// Reads the twelve registers at `base`, else at the base the file names,
// else at `defaultBase`, and writes each byte that was answered, with the
// base, in one atomic replace. A register that was not answered, or that
// the driver has no control for, keeps its key as the file had it. Returns
// whether every register that can be reached was stored; stderr has a line
// for what was not, and one noting each register the driver has no
// control for.
bool StoreMixerState(const std::string& path, std::optional<std::uint16_t> base, std::uint16_t defaultBase,
                     DriverBase driverBase = DriverBase::Through);

// Writes the registers the file names, each byte as it stands there, at
// `base`, else at the file's base. Every value is checked before any port is
// touched; nothing is written for a key that is missing or not a hex byte,
// and nothing at all without a file or a base. Returns whether every
// register the file names and the codec's pair can reach was written;
// stderr has a line for what was not, and one noting each register the
// driver has no control for.
bool RestoreMixerState(const std::string& path, std::optional<std::uint16_t> base,
                       DriverBase driverBase = DriverBase::Through);
