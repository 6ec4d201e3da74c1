/*
 * Reads the four numbers in one pass with a moving cursor, and checks their ranges only after the
 * last.
 */
#include "platform/window/core/window_pos.h"

#include <charconv>
#include <cstring>
#include <iterator>

bool ParseWindowPos(const char* text, WindowPos* position)
{
    int* const fields[] = {&position->x, &position->y, &position->width, &position->height};
    const char* cursor = text;
    const char* const end = text + std::strlen(text);
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        // Exactly one space: from_chars skips no white space, so a doubled one fails. Fields read
        // before a failure stay overwritten.
        if (i > 0 && (cursor == end || *cursor++ != ' ')) return false;
        const auto [next, error] = std::from_chars(cursor, end, *fields[i]);
        if (error != std::errc() || next == cursor) return false;
        cursor = next;
    }
    const auto within = [](int value, int low) { return value >= low && value <= kWindowPosLimit; };
    return cursor == end && within(position->x, -kWindowPosLimit) && within(position->y, -kWindowPosLimit) &&
           within(position->width, 1) && within(position->height, 1);
}
