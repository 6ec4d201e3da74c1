/*
 * Cuts before escaping, so the limit counts bytes of the input, not of the escaped output.
 */
#include "portd/printable.h"

#include "platform/text/escape.h"

std::string Cut(std::string_view text, std::size_t limit)
{
    std::string out(text.substr(0, limit));
    if (text.size() > limit) out += "...";
    return out;
}

std::string Printable(std::string_view text, std::size_t limit) { return Escaped(Cut(text, limit)); }
