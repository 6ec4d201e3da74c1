#pragma once

// Whether the terminal type ($TERM) can show the panel at all.

enum class TerminalType { Usable, Unknown, CannotPlaceCursor };

// Looks the type up for the terminal on `fd` without drawing anything.
TerminalType CheckTerminalType(int fd);
