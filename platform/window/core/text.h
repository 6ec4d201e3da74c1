#pragma once

// UTF-8 text as the window services hand it out, whatever the toolkit.

#include "platform/window/pm.h"

// Copies at most cchMax - 1 characters of UTF-8 text and a terminating zero;
// a cut never splits a character. Returns the characters copied.
LONG CopyText(const char* text, LONG cchMax, char* buffer);

// Length in bytes of the UTF-8 sequence that starts with this byte; a stray
// continuation byte counts as one character of its own.
int SequenceLength(unsigned char lead);
