#pragma once

#include <string>

// Settles the process into the service's user with CAP_SYS_RAWIO alone (or
// no capability at all when `keepRawio` is false). Started as root: the user
// `tarvik-portd`, or `nobody` where it does not exist; every other
// capability leaves the bounding set first. Started as another user (systemd
// with ambient capabilities): every capability but the one is dropped. Sets
// no_new_privs. False with one line in *error.
bool SettleIntoServiceUser(bool keepRawio, std::string* error);
