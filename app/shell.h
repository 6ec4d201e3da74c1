#pragma once

#include "platform/window/pm.h"

// The program entry: runs the panel and returns only on a refused start.
int RunTarvik();

ULONG CreateMainWindow();
void CleanupAtExit(ULONG termination);
