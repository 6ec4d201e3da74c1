#pragma once

// The user profile: $XDG_CONFIG_HOME/tarvik/tarvik.ini (~/.config/... when the
// variable is unset), one [section] per application, Key=Value lines.

#include "platform/pm.h"

using HINI = std::uintptr_t;
constexpr HINI HINI_USERPROFILE = 0xFFFFFFFF;

// Returns the value's length in characters with the terminating zero, or 0
// when the key is absent (the buffer is then left alone). At most cchMax - 1
// characters are copied; a cut never splits a UTF-8 sequence.
ULONG PrfQueryProfileString(HINI ini, const char* app, const char* key, const char* defaultText,
                            char* buffer, ULONG cchMax);
// Takes the value at once for later queries; the file is replaced on the next
// PrfFlushProfile, which the window layer calls when a message has been handled.
BOOL PrfWriteProfileString(HINI ini, const char* app, const char* key, const char* value);
// Writes pending changes to disk in one atomic replace. Returns FALSE (and
// says why on stderr) when the file could not be written.
BOOL PrfFlushProfile();
