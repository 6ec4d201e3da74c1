#pragma once

#include <cstdint>

// What answers, writing nothing: the ALSA cards of the CS4231 family with
// each strip's control, then the codec at each usual base and at
// `givenBase`. Returns whether something answered: a card or a codec.
bool Probe(std::uint16_t givenBase);
