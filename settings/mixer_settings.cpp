/*
 * Defines the settings object that the profile code and Settings dialog share.
 */
#include "settings/mixer_settings.h"

MixerSettings Settings;
