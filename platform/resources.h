#pragma once

// The program's own resources, linked into it from resources/.

#include "platform/pm.h"

const DLGTEMPLATE* FindDialogResource(ULONG id);
const char* FindStringResource(ULONG id);   // nullptr when missing
const char* FindMessageResource(ULONG id);  // nullptr when missing
