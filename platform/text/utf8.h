#pragma once

// One UTF-8 character, as every layer counts it: a well-formed sequence
// (no overlong form, no surrogate, nothing past U+10FFFF) is one character;
// any other byte is one character of its own. So a cut at characters never
// splits a sequence, and a byte that starts none takes nothing after it.

#include <cstddef>
#include <string_view>

// Bytes of the character at `at`: 1 to 4; 0 at the end of the text.
std::size_t Utf8CharacterBytes(std::string_view text, std::size_t at);
// Bytes of the first `characters` characters; *counted, when given, says how
// many there were (fewer when the text is shorter).
std::size_t Utf8PrefixBytes(std::string_view text, std::size_t characters, std::size_t* counted = nullptr);
std::size_t Utf8Characters(std::string_view text);
// Where the character before `at` begins (0 at the start).
std::size_t Utf8PreviousCharacter(std::string_view text, std::size_t at);
