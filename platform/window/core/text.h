#pragma once

// UTF-8 text as the window services hand it out, whatever the toolkit.

#include "platform/window/pm.h"

// Copies at most cchMax - 1 characters of UTF-8 text (platform/text/utf8.h)
// and a terminating zero; a cut never splits a character. Returns the
// characters copied.
LONG CopyText(const char* text, LONG cchMax, char* buffer);
