"""The languages of po/LINGUAS as the end-to-end tests run the panels in
them: each one's locale, whether its catalogue has had its second reader
(a language of po/UNREVIEWED has its entries fuzzy, so the panels show
English), what a text is in the catalogue the build compiled, the locale's
decimal separator, and the port layer's line for a pair past the port space."""

import gettext
import locale
import os
import re

PO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "po")
# The locale a user of each language has.
LOCALES = {"de": "de_DE", "fr": "fr_FR", "es": "es_ES", "it": "it_IT", "pt_BR": "pt_BR", "pl": "pl_PL",
           "cs": "cs_CZ", "ru": "ru_RU", "ja": "ja_JP", "zh_CN": "zh_CN"}
# The Linux console has no glyphs for these; there the text panel speaks English.
NO_CONSOLE_GLYPHS = {"ja", "zh_CN"}


def listed(name):
    with open(os.path.join(PO, name), encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


class Language:
    def __init__(self, code, build_dir):
        self.code = code
        self.locale = LOCALES[code] + ".UTF-8"
        self.reviewed = code not in listed("UNREVIEWED")
        with open(os.path.join(build_dir, "locale", code, "LC_MESSAGES", "tarvik.mo"), "rb") as f:
            self.catalogue = gettext.GNUTranslations(f)

    def __repr__(self):
        return self.locale

    def text(self, english, context=None):
        """The text as the panels show it in this language: English while unreviewed."""
        if context is None:
            return self.catalogue.gettext(english)
        return self.catalogue.pgettext(context, english)

    def words_kept(self):
        """The words this language writes as English does, within texts it translated:
        a word of a text copied unchanged does not count."""
        return {word for english, text in self.catalogue._catalog.items()
                if text != (english[0] if isinstance(english, tuple) else english.split("\x04")[-1])
                for word in re.findall(r"[\w+]+", text)}

    def decimal_point(self):
        saved = locale.setlocale(locale.LC_NUMERIC)
        try:
            locale.setlocale(locale.LC_NUMERIC, self.locale)
            return locale.localeconv()["decimal_point"]
        finally:
            locale.setlocale(locale.LC_NUMERIC, saved)


def denial_beyond_the_port_space(lang=None):
    """The port layer's line for Base Port FFFF, whose pair runs past the
    port space, in the language (English for None)."""
    text = lang.text if lang else (lambda same: same)
    return text("no access to I/O ports 0x%x-0x%x: %s") % (
        0xFFFF, 0x10000, text("the pair does not fit in the 16-bit port space"))


def languages(build_dir):
    """Every language of po/LINGUAS, in its order."""
    return [Language(code, build_dir) for code in listed("LINGUAS")]
