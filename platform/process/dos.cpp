// Beep, exit list and process exit.

#include <cstdio>
#include <unistd.h>
#include <vector>

#include "platform/process/dos.h"
#include "platform/process/display_bell.h"
#include "platform/profile/prf.h"

namespace {

std::vector<PFNEXITLIST> ExitList;  // in the order registered
DisplayBell Bell = nullptr;

// The exit code the routines are told: a normal end.
constexpr ULONG kTerminationExit = 0;

}  // namespace

void SetDisplayBell(DisplayBell bell) { Bell = bell; }

APIRET DosBeep(ULONG, ULONG)
{
    // Neither bell has a pitch or length to set.
    if (isatty(STDERR_FILENO)) (void)!write(STDERR_FILENO, "\a", 1);
    if (Bell) Bell();
    return NO_ERROR;
}

APIRET DosExitList(ULONG order, PFNEXITLIST routine)
{
    // The low byte is the function; the invocation order above it is not used.
    switch (order & 0xFF) {
    case EXLST_ADD:
        if (!routine) return ERROR_INVALID_FUNCTION;
        ExitList.push_back(routine);
        return NO_ERROR;
    case EXLST_EXIT: return NO_ERROR;
    default: return ERROR_INVALID_FUNCTION;
    }
}

void DosExit(ULONG, ULONG code)
{
    PrfFlushProfile();
    // A routine that calls DosExit again does not start the list over.
    std::vector<PFNEXITLIST> routines;
    routines.swap(ExitList);
    for (PFNEXITLIST routine : routines) routine(kTerminationExit);
    std::fflush(nullptr);
    _exit(int(code));
}
