#pragma once

// Whether the terminal type ($TERM) can show the panel at all.

enum class TerminalType { Usable, Unknown, CannotPlaceCursor };

// Looks the type up for the terminal on `fd` without drawing anything.
TerminalType CheckTerminalType(int fd);

// The Linux console has no glyphs for Japanese or Chinese: there the panel
// stays in English for those languages (by $TERM and the message locale's
// variables, in gettext's order).
bool ConsoleLacksGlyphs();
