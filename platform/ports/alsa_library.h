#pragma once

// alsa-lib, loaded the first time one of its functions is called rather than
// when the program starts: most starts never try the ALSA way (no card is
// listed, the virtual codec, --version), and loading it costs each of them.
// This declares alsa-lib's functions as its own headers do; alsa_library.cpp
// defines those the ALSA access layer calls (same names and signatures),
// each forwarding to libasound.so.2, so no program links -lasound. A
// function called here must have its row in that file's table.
//
// The library is taken whole or not at all: where it cannot be loaded, or
// lacks a function of the table, a call that opens, lists or makes something
// fails (-ELIBACC, or null), so nothing else is reached, and snd_strerror
// gives dlopen's or dlsym's own reason, which the reasons the layer gives
// then carry.

#include <alsa/asoundlib.h>
