#pragma once

// The mixer state kept across boots: a file in the profile's format (a
// [Tarvik] section with BasePort and the twelve register keys, as the
// panel saves them), so that a panel's profile serves as one too.

#include <cstdint>
#include <optional>
#include <string>

constexpr const char* kDefaultMixerStateFile = "/var/lib/tarvik/mixer.state";

// Reads the twelve registers at `base`, else at the base the file names,
// else at `defaultBase`, and writes each byte that was answered, with the
// base, in one atomic replace. A register that was not answered keeps its
// key as the file had it. Returns whether all twelve were stored; stderr
// has a line for what was not.
bool StoreMixerState(const std::string& path, std::optional<std::uint16_t> base, std::uint16_t defaultBase);

// Writes the registers the file names, each byte as it stands there, at
// `base`, else at the file's base. Every value is checked before any port is
// touched; nothing is written for a key that is missing or not a hex byte,
// and nothing at all without a file or a base. Returns whether every
// register the file names was written; stderr has a line for what was not.
bool RestoreMixerState(const std::string& path, std::optional<std::uint16_t> base);
