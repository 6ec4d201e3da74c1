#pragma once

#include <cstdint>

#include "codec/shared.h"

// The settings that the codec access, the lock thread and the panel read.
// The profile store and the Settings dialog set them.
struct MixerSettings {
    Shared<std::uint16_t> basePort;     // codec index port; 0 = none
    Shared<std::int32_t> lockRate;      // ms; 0 = locking off, else 1..10000
    Shared<std::int32_t> restoreState;  // nonzero: registers come from the profile
};

extern MixerSettings Settings;

// Where the profile keeps them, a file of the mixer state too: the
// application of every entry (the main window's position among them), and
// the base port's key.
constexpr const char* kProfileApp = "Tarvik";
constexpr const char* kBasePortKey = "BasePort";

constexpr std::int32_t kMaxLockRate = 10000;
