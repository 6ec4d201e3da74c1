#pragma once

// What the program remembers between runs: the entries under "Tarvik" in the
// user profile, one key table driving every read and write.

#include "codec/mixer_settings.h"

// Reads the settings, the input names (into the main window's group boxes),
// the lock and Both flags and the register bytes (with the restore flag the
// state to write; without it, stand-ins for reads that find no answer); then
// starts the lock thread. Once, at start-up, after the group boxes exist.
void LoadProfile();
// The lock flags, the Both flags and every register byte the program holds:
// 24 writes, less one for each register whose byte it never had.
void SaveStateToProfile();
// The base port, the lock period, each input name that is not empty and the
// restore flag.
void SaveSettingsToProfile();
