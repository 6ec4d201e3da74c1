#pragma once

// The texts the port layer composes itself, in the user's language where the
// program hands the layer a translator (the panels and the tool do). The
// port service hands it none, so what it sends and logs stays English.
// Texts from outside (strerror's, ALSA's, the service's reasons) are never
// passed through it.

using PortTextTranslator = const char* (*)(const char* text);

// Takes effect for every text composed from then on, in any thread.
void TranslatePortTexts(PortTextTranslator translator);

// `text` in the user's language, or `text` itself; marks it for the
// catalogue.
[[gnu::format_arg(1)]] const char* PortText(const char* text);
