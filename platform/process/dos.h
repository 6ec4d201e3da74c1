#pragma once

// Process services: the single-instance lock, beep, exit list and exit.

#include "platform/types.h"

using HEV = std::uintptr_t;
using APIRET = ULONG;
constexpr APIRET NO_ERROR = 0;
constexpr APIRET ERROR_INVALID_FUNCTION = 1;
constexpr APIRET ERROR_DUPLICATE_NAME = 285;
constexpr APIRET ERROR_OPEN_FAILED = 110;
constexpr APIRET ERROR_INVALID_NAME = 123;
constexpr APIRET ERROR_INVALID_HANDLE = 6;
constexpr ULONG DC_SEM_SHARED = 1;

// A named semaphore "\SEM32\NAME" is held as an exclusive lock on
// <runtime folder>/name.lock; the kernel releases it however the process ends.
// ERROR_DUPLICATE_NAME while another process holds it; other failures say
// why on stderr and give ERROR_OPEN_FAILED.
APIRET DosCreateEventSem(const char* name, HEV* hev, ULONG attributes, BOOL posted);
APIRET DosCloseEventSem(HEV hev);

// The terminal bell where stderr is a terminal; the display's bell once one is open.
APIRET DosBeep(ULONG frequency, ULONG duration);
// The short low beep of a start that is refused.
constexpr ULONG kRefusalBeepFrequency = 60;  // Hz
constexpr ULONG kRefusalBeepDuration = 100;  // ms

using PFNEXITLIST = void (*)(ULONG);
constexpr ULONG EXLST_ADD = 1;
constexpr ULONG EXLST_EXIT = 3;
// EXLST_ADD registers a routine; they run in the order registered.
APIRET DosExitList(ULONG order, PFNEXITLIST routine);
constexpr ULONG EXIT_PROCESS = 1;
// Flushes the profile, runs the exit-list routines and ends the process.
[[noreturn]] void DosExit(ULONG action, ULONG code);
