#pragma once

#include "platform/pm.h"

// Dialog templates, one file each.
extern const DLGTEMPLATE DlgMain;      // dlg_main.cpp
