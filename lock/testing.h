#pragma once

// For tests only: the target tarvik_lock_testing, which no program links.

// Whether the lock thread waits for the window thread (the start-up gate, or
// a group to lock) rather than sleeping a period or rewriting.
bool LockThreadAwaitsTheWindow();
