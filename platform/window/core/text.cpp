#include "platform/window/core/text.h"

#include <cstring>

int SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

LONG CopyText(const char* text, LONG cchMax, char* buffer)
{
    if (cchMax <= 0 || !buffer) return 0;
    LONG count = 0;
    std::size_t bytes = 0;
    if (text) {
        const std::size_t size = std::strlen(text);
        while (count < cchMax - 1 && bytes < size) {
            const std::size_t next = bytes + std::size_t(SequenceLength(static_cast<unsigned char>(text[bytes])));
            if (next > size) break;  // a truncated sequence at the end is dropped whole
            bytes = next;
            ++count;
        }
        std::memcpy(buffer, text, bytes);
    }
    buffer[bytes] = '\0';
    return count;
}
