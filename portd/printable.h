#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `text` fit for a log line or a terminal: control bytes, DEL and bytes past
// ASCII as \xNN, cut after `limit` bytes of the text with "..." to show it.
std::string Printable(std::string_view text, std::size_t limit = 64);
