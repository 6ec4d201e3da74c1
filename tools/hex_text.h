#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

// Hex digits, with or without 0x, up to `max`: a base port or a register
// byte as the profile and --base give them. Nothing else around them.
inline bool ParseHexText(std::string_view text, std::uint32_t max, std::uint32_t* out)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    const char* end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, *out, 16);
    return !text.empty() && status == std::errc() && stop == end && *out <= max;
}
