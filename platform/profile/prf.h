#pragma once

// The user profile: $XDG_CONFIG_HOME/tarvik/tarvik.ini (~/.config/... when the
// variable is unset or not an absolute path), one [section] per application,
// Key=Value lines. Main thread only.

#include "platform/types.h"

using HINI = std::uintptr_t;
constexpr HINI HINI_USERPROFILE = 0xFFFFFFFF;

// Returns the value's length in characters with the terminating zero. At most
// cchMax - 1 characters are copied; a cut never splits a UTF-8 sequence. When
// the key is absent a default text is taken as the value; without one the
// result is 0 and the buffer is left alone.
// Another file in the same folder, for a program whose settings must stay
// apart from the user's own (a session on the virtual codec). Before the
// first query or write.
void PrfUseProfileFile(const char* fileName);

ULONG PrfQueryProfileString(HINI ini, const char* app, const char* key, const char* defaultText, char* buffer,
                            ULONG cchMax);
// Takes the value at once for later queries; the file is replaced on the next
// PrfFlushProfile, which the window layer calls when a message has been handled.
// Returns FALSE for a null value or a name that the file cannot carry.
BOOL PrfWriteProfileString(HINI ini, const char* app, const char* key, const char* value);
// Writes the changes not yet on disk in one atomic replace. Returns FALSE while
// some change is not on disk: it stays in memory and every later flush tries
// again; stderr gets one line for each failed batch of new changes.
BOOL PrfFlushProfile();

// ---- For tests ----------------------------------------------------------------
// Forgets the cached file and every unflushed change; the next call finds the
// path afresh from the environment.
void PrfDiscardProfileState();

// Sees every query (value: what was found, nullptr when absent) and every
// accepted write, in order.
enum class PrfCall { Query, Write };
using PrfObserver = void (*)(PrfCall call, const char* app, const char* key, const char* value);
void SetPrfObserver(PrfObserver observer);
