#pragma once

#include <cstdint>

#include "platform/window/pm.h"

// The follower: a thread of the main window's that waits for the reports of
// other programs' changes, where the pair's backend tells them, and posts
// FollowMessage for them to `window`; and, while access is lost, posts
// RetryAccessMessage about once a second, so that the window tries again
// with no key pressed. It touches no window and takes the register lock only
// to read the reports. Started again, it posts to the window given last.
void StartFollowing(HWND window);
// The follower's name, as /proc shows its thread.
inline constexpr char kFollowerThreadName[] = "tarvik-follow";
// Returns within a second, whatever the backend does.
void StopFollowing();

// The registers changed since the last take, a bit per register number; for
// the window thread, as it handles FollowMessage. Reports are read at most
// every 20 ms, so a strip is shown anew at most that often.
std::uint32_t TakeFollowedChanges();

// The registers were just read: what was told of changes before is known,
// and changes count from here (a backend that compares with what it last
// saw takes it now). For the window thread, right after its reads.
void FollowFromHere();

// While on, RetryAccessMessage comes about once a second. Between the
// reports, the retries and a stop the follower sleeps: it never wakes for
// nothing.
void RetryAccessEverySecond(bool on);
