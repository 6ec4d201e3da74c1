#pragma once

#include <cstdint>

#include "platform/window/pm.h"

// The twelve strips of the main window, in the order RefreshAllChannels runs them.
// clang-format off
enum class ChannelStrip : std::uint8_t {
    DacLeft, DacRight, AdcLeft, AdcRight, Aux1Left, Aux1Right,
    Aux2Left, Aux2Right, LineLeft, LineRight, Loopback, Mono,
};
// clang-format on
constexpr int kStripCount = 12;

// Shows the strip's byte of RegisterShadow on its controls, its level text
// and its accessible value, writing nothing.
void ShowChannel(ChannelStrip strip);
// The same, then writes the byte to the codec unchanged.
void RefreshChannel(ChannelStrip strip);
// What other programs changed: each strip whose register is in `changed`
// (a bit per register number) and that the pair reaches is read, and where
// its byte differs from the copy, the copy takes it and the strip shows it,
// writing nothing; so the next step of the user builds from the new byte.
// A locked strip is left to the lock, which puts it back. Returns the
// registers shown anew.
std::uint32_t FollowChangedRegisters(std::uint32_t changed);
// Every strip in order, then the Lock and Both boxes from their flags.
void RefreshAllChannels();

// For every WM_CONTROL of the main window; mp1 carries the control id in its
// low half. A strip control rebuilds, stores and writes its register (and the
// Both partner's); a Lock or Both box stores its state in its flag.
void HandleControlNotification(HWND window, MPARAM mp1);

// Rebuilds both ADC source lists from the Line and AUX1 group box texts and
// "Mic", "Mix", keeping each list's selection by index.
void FillSourceLists();

// Gives every strip control, Both and Lock box its accessible name from its
// group box's title: "DAC left level", "Line Both", "Mono bypass".
void NameControls();
// Gives each slider its level as tooltip and each on box its tooltip, but for
// the strips of the registers the pair does not reach, whose controls say
// why; for when a base port has been set, after DisableUnreachedStrips.
void ShowStripTips();

// Disables the strips of the registers the codec's pair does not reach (the
// kernel driver may have no control for some), and the group box, Lock and
// Both boxes of a group none of whose registers it reaches, each with the
// reason as its tooltip ("Line: the kernel's driver has no control for this
// register (CS4231 - CMI8330/C3D)"); the same line goes to stderr once per
// base port, for the text panel's status line. Their refreshes touch no
// port. For UpdateEnabledControls, once it has enabled the strips.
void DisableUnreachedStrips();

// True while the program itself sets controls; their notifications are dropped.
extern bool UpdatingControls;
