#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `text` cut after `limit` bytes, with "..." to show it.
std::string Cut(std::string_view text, std::size_t limit);

// `text` fit for a log line or a terminal: cut, and escaped as Escaped() does.
std::string Printable(std::string_view text, std::size_t limit = 64);
