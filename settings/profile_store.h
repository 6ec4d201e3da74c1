#pragma once

// What the program remembers between runs: the entries under "Tarvik" in the
// user profile, one key table driving every read and write.

// The profile application of every entry, the main window's position too.
constexpr const char* kProfileApp = "Tarvik";

// Reads the settings, the input names (into the main window's group boxes),
// the lock and Both flags and, with the restore flag, the register bytes; then
// starts the lock thread. Once, at start-up, after the group boxes exist.
void LoadProfile();
// The lock flags, the Both flags and the twelve register bytes: 24 writes.
void SaveStateToProfile();
// The base port, the lock period, each input name that is not empty and the
// restore flag.
void SaveSettingsToProfile();
