/*
 * Cuts text to a character count that includes the terminator, so cchMax 1 yields an empty string,
 * as does null text.
 */
#include "platform/window/core/text.h"

#include <cstring>
#include <string_view>

#include "platform/text/utf8.h"

LONG CopyText(const char* text, LONG cchMax, char* buffer)
{
    if (cchMax <= 0 || !buffer) return 0;
    std::size_t count = 0;
    const std::size_t bytes = text ? Utf8PrefixBytes(text, std::size_t(cchMax - 1), &count) : 0;
    if (bytes > 0) std::memcpy(buffer, text, bytes);
    buffer[bytes] = '\0';
    return LONG(count);
}
