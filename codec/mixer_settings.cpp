/*
 * Defines the one process-wide settings object that the header declares.
 */
#include "codec/mixer_settings.h"

MixerSettings Settings;
