#include "app/shell.h"

HAB AnchorBlock = NULLHANDLE;
HWND MainWindow = NULLHANDLE;
char ProgramTitle[TextBytes(kProgramTitleSize)] = "";
