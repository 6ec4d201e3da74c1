#pragma once

#include "platform/window/pm.h"

// Dialog templates, one file each.
extern const DLGTEMPLATE DlgMain;      // dlg_main.cpp
extern const DLGTEMPLATE DlgSettings;  // dlg_settings.cpp
extern const DLGTEMPLATE DlgAbout;     // dlg_about.cpp
