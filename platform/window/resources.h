#pragma once

// The program's own resources: the window services look them up by id, and
// the program links them in (from resources/).

#include "platform/window/pm.h"

const DLGTEMPLATE* FindDialogResource(ULONG id);
const char* FindStringResource(ULONG id);   // nullptr when missing
const char* FindMessageResource(ULONG id);  // nullptr when missing

// A pointer (icon) resource: one PNG image per size.
struct PointerImage {
    int size;  // pixels across and down
    const unsigned char* png;
    unsigned long bytes;
};
struct PointerResource {
    const PointerImage* images;
    int count;  // 0 when missing
};
PointerResource FindPointerResource(ULONG id);
