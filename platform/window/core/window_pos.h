#pragma once

// The text a frame's position is stored as under a profile key: "x y width
// height", logical pixels, x and y of the frame's top-left corner. No toolkit
// here, so the parser can be fuzzed on its own.

struct WindowPos {
    int x, y, width, height;
};

// Coordinates a screen can have, with room for a frame's size: a stored
// position beyond them is a broken or forged entry, and any rectangle
// arithmetic on it could overflow.
constexpr int kWindowPosLimit = 1 << 20;

// Exactly four decimal integers separated by single spaces, x and y within
// ±kWindowPosLimit, width and height 1 to kWindowPosLimit.
bool ParseWindowPos(const char* text, WindowPos* position);
