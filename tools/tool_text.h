#pragma once

// What the tool's commands share for their texts: the lines on stderr, in
// the user's language, and the names that stdout gives registers and fields.

#include <cstdint>
#include <string>

#include "platform/ports/alsa.h"

// printf's form into a string: a translated format with its values.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "tarvik-codec: LINE" on stderr.
void Say(const std::string& line);

// "DAC left", "Mono": a managed register's group and side; "" for another.
std::string ChannelName(std::uint8_t reg);

// The field's name, after its group and side: "level", "output mute".
const char* FieldName(const AlsaFieldUse& use);

// "left", "right" or "mono".
const char* ChannelWord(AlsaChannel channel);
