// A child process for the process-service tests:
//   process_probe hold      takes the instance lock, prints the result, then
//                           holds it until its standard input ends
//   process_probe exit      registers two exit-list routines and calls DosExit(3)
//   process_probe display   WinInitialize; exit 0 with an anchor block, 3 without
//                           (built with Qt only)

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/process/dos.h"
#if PROBE_OPENS_DISPLAYS
#include "platform/window/pm.h"
#endif

namespace {

void First(ULONG) { std::printf("|first"); }
void Second(ULONG) { std::printf("|second"); }

int Hold()
{
    HEV hev = 0;
    const APIRET result = DosCreateEventSem("\\SEM32\\TARVIK", &hev, DC_SEM_SHARED, FALSE);
    std::printf("%u\n", result);
    std::fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "hold") == 0) return Hold();
    if (std::strcmp(mode, "exit") == 0) {
        DosExitList(EXLST_ADD, First);
        DosExitList(EXLST_ADD, Second);
        std::printf("unflushed");  // no newline: only DosExit's flush gets it out
        DosExit(EXIT_PROCESS, 3);
    }
#if PROBE_OPENS_DISPLAYS
    if (std::strcmp(mode, "display") == 0) return WinInitialize(0) ? 0 : 3;
#endif
    std::fprintf(stderr, "usage: process_probe hold|exit|display\n");
    return 2;
}
