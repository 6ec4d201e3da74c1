/*
 * Builds a level's text in a local buffer with integer arithmetic, then copies what fits to the
 * caller's.
 */
#include "codec/register_fields.h"

#include <algorithm>
#include <charconv>
#include <cstring>

// By hand rather than snprintf: it runs on every slider step.
int FormatDb(int tenthsDb, const char* minus, char* text, std::size_t size, const char* point)
{
    char built[kDbTextBytes];
    char* at = built;
    const char* sign = tenthsDb < 0 ? minus : tenthsDb > 0 ? "+" : "";
    const std::size_t signBytes = std::strlen(sign);
    std::memcpy(at, sign, signBytes);
    at += signBytes;
    // The sign is already written, so -5 tenths gives "-0.5 dB" although 5 / 10 is 0.
    const int magnitude = tenthsDb < 0 ? -tenthsDb : tenthsDb;
    at = std::to_chars(at, built + sizeof built, magnitude / 10).ptr;
    const std::size_t pointBytes = std::min(std::strlen(point), kMaxPointBytes);
    std::memcpy(at, point, pointBytes);
    at += pointBytes;
    *at++ = static_cast<char>('0' + magnitude % 10);
    std::memcpy(at, " dB", 4);
    at += 3;
    // Too long a text is cut, keeping a byte for the zero; size must be at least 1.
    const std::size_t length = std::min<std::size_t>(std::size_t(at - built), size - 1);
    std::memcpy(text, built, length);
    text[length] = '\0';
    return int(length);
}
