#pragma once

#include <cstdint>

// The text forms of profile values and dialog fields.

// Control texts and profile values are read at this length: at most 31
// characters and the terminating zero, in a buffer of TextBytes(kTextChars).
constexpr int kTextChars = 32;

// Spaces and tabs, one optional sign, decimal digits; the rest is ignored.
// 32-bit arithmetic that wraps around. No digits give 0.
std::int32_t ParseDecimal(const char* text);
// White space (codes 9 to 13 and 32), one optional sign, an optional 0x or 0X,
// hex digits; the rest is ignored. More than eight significant digits give
// 0xFFFFFFFF whatever the sign; "-" gives the 32-bit two's complement.
std::uint32_t ParseHex(const char* text);

// Buffers of these sizes hold any result, terminating zero included.
constexpr int kDecimalTextSize = 12;  // "-2147483648"
constexpr int kHexTextSize = 9;       // "ffffffff"

// Both write into buffer and return it: "-" for a negative value, then the
// digits without leading zeros; hex in lower case, without prefix or sign.
char* FormatDecimal(std::int32_t value, char* buffer);
char* FormatHex(std::uint32_t value, char* buffer);
