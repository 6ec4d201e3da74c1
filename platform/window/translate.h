#pragma once

// The user's language: texts shown on either panel come from the message
// catalogue "tarvik" (gettext). The window services translate a template's,
// a table's, a tooltip's and an accessible name's text where they take it;
// the panel translates only what it composes itself.
//
// N_ marks a text for the catalogue where it stands; NC_ adds a context for a
// word that differs by place ("on" as a box against "on" in a level text),
// in gettext's own form: context, U+0004, text. Translate drops the context
// when the catalogue has no entry, so an English locale sees the text alone.

#define N_(text) text
#define NC_(context, text) context "\004" text

// The catalogue's text, or `text` itself (without its context) when there is
// none; never null for a non-null text. Stays valid for the process.
const char* Translate(const char* text);
// As Translate, for a context given apart from the text.
const char* TranslateIn(const char* context, const char* text);
// The whole translation of a button's `text` where the catalogue shows a
// shorter one (`shown`) to fit the button: its tooltip. Null where the
// shown text is whole.
const char* WholeText(const char* text, const char* shown);
// `singular` or `plural` by the language's plural rule for `count`.
const char* TranslatePlural(const char* singular, const char* plural, unsigned long count);

// The locale's decimal separator for numbers shown as text ("," in de_DE);
// "." under C. Numbers that are parsed or stored never use it: LC_NUMERIC
// stays "C" for the process.
const char* LocaleDecimalPoint();

// Takes the user's locale (LC_ALL from the environment, LC_NUMERIC kept at
// "C") and binds the catalogue; called again after a toolkit set the locale
// itself. `english` keeps every text in English (a console that cannot
// draw the language's glyphs).
void UseUserLocale(bool english = false);
// For a program whose stdout scripts read (tarvik-codec): Translate and
// TranslatePlural take the user's language, and the process's locale stays
// "C" for everything else it prints (a system error's text, a number).
void UseUserLanguageAlone();

// While one is engaged, every lookup in every thread gives the English text:
// a report on stdout that takes texts composed below it (the port layer's
// reasons) stays what the C locale prints. Lines written to stderr in the
// meantime are English too.
class EnglishTexts {
public:
    explicit EnglishTexts(bool engaged = true);
    ~EnglishTexts();
    EnglishTexts(const EnglishTexts&) = delete;
    EnglishTexts& operator=(const EnglishTexts&) = delete;

private:
    bool engaged_;
};

// The Linux console has no glyphs for Japanese or Chinese: there texts stay
// in English for those languages (by $TERM and the message locale's
// variables, in gettext's order).
bool ConsoleLacksGlyphs();
// As ConsoleLacksGlyphs, for what is written to `fd`: only a terminal is
// the console.
bool ConsoleLacksGlyphsOn(int fd);
