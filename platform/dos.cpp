// Beep, exit list and process exit.

#include <cstdio>
#include <unistd.h>
#include <vector>

#include <QApplication>

#include "platform/dos.h"
#include "platform/pm_internal.h"
#include "platform/prf.h"

namespace {

std::vector<PFNEXITLIST> ExitList;  // in the order registered

// The exit code the routines are told: a normal end.
constexpr ULONG kTerminationExit = 0;

}  // namespace

APIRET DosBeep(ULONG, ULONG)
{
    // Neither bell has a pitch or length to set.
    if (isatty(STDERR_FILENO)) (void)!write(STDERR_FILENO, "\a", 1);
    if (pm::ApplicationReady()) QApplication::beep();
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
    case EXLST_EXIT:
        return NO_ERROR;
    default:
        return ERROR_INVALID_FUNCTION;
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
