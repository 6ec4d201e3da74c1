#pragma once

#include <string>

// The folder for this user's runtime files (the virtual codec's state, the
// instance lock): $XDG_RUNTIME_DIR when it is set, else a private folder
// tarvik-UID under $TMPDIR or /tmp, made on first use. Either must be a real
// directory (not a symbolic link) owned by this user with no access for
// group or others. Returns "" and sets *error to one line on failure.
std::string RuntimeDirectory(std::string* error);
