/*
 * Builds message text with a two-pass printf and finds the words for registers, fields and
 * channels in the codec's tables; a register or field that no row matches gives an empty string.
 */
#include "tools/tool_text.h"

#include <cstdarg>
#include <cstdio>

#include "codec/register_fields.h"
#include "codec/registers.h"

std::string Formatted(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    // The measuring pass uses up values, so the writing pass needs its own copy. For "%d" with 42
    // the first pass returns 2, and the second is offered 3 bytes to fit the terminator.
    va_list again;
    va_copy(again, values);
    const int length = std::vsnprintf(nullptr, 0, format, values);
    va_end(values);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

void Say(const std::string& line) { std::fprintf(stderr, "tarvik-codec: %s\n", line.c_str()); }

std::string ChannelName(std::uint8_t reg)
{
    for (const ManagedRegister& row : ManagedRegisters)
        if (row.reg == reg) {
            const char* side = NameOf(row.side).word;
            return std::string(GroupOf(row.group).name) + (*side ? " " : "") + side;
        }
    return {};
}

const char* FieldName(const AlsaFieldUse& use)
{
    const KindLayout& layout = LayoutOf(KindOfRegister(use.reg));
    for (int f = 0; f < layout.fieldCount; ++f)
        if (layout.fields[f].shift == use.shift) return layout.fields[f].name;
    return "";
}

const char* ChannelWord(AlsaChannel channel)
{
    return channel == AlsaChannel::Left ? "left" : channel == AlsaChannel::Right ? "right" : "mono";
}
