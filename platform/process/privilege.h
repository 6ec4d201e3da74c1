#pragma once

#include <string>

// Whether the process runs with more rights than the user who started it:
// set-uid or set-gid, file capabilities, or any effective or permitted
// capability of a user other than root. *what names it, for one stderr line.
bool RunsWithRaisedPrivilege(std::string* what);
