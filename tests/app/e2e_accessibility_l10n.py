"""What a screen reader gets from the panel under each language of
po/LINGUAS: every accessible name of the main window, Settings, About and a
message box in the language but the chip's names (English while the language
awaits its second reader), the port denial behind the message box on stderr,
the levels with the locale's decimal separator,
Qt's own buttons translated. A screenshot of each window is left for a person
to look at."""

import os
import re
import sys
import unittest

import display_tools
import e2e_accessibility  # the private accessibility bus; its tree helpers
import pyatspi
from catalogues import denial_beyond_the_port_space, languages
from tarvik_session import Session, wait_until

MINUS = "\u2212"
# Words of Tarvik's English names ("source", "port" and "licence" are French
# as well, so not among them); a translated name has none of them but those
# its language writes alike in the texts it translated ("software" in Czech).
ENGLISH = {"left", "right", "level", "on", "Both", "Lock", "bypass", "output", "mute", "Loop",
           "Settings", "About", "Exit", "Base", "Rate", "Cancel", "Restore", "mixer", "state", "startup",
           "free", "software", "See", "enclosed", "file", "terms", "warranty", "risk", "developers", "Ok",
           "access"}
# Names the same in every language: the chip's, the window list's, OK.
KEPT = {"DAC", "ADC", "Line", "AUX1", "AUX2", "Mono", "OK", "+20", "dB"}


class TranslatedAccessibility(unittest.TestCase):
    app = e2e_accessibility.AccessibilityEndToEnd.app
    frame = e2e_accessibility.AccessibilityEndToEnd.frame
    control = e2e_accessibility.AccessibilityEndToEnd.control

    def start(self, lang, base_port="534"):
        self.s = Session(TARVIK, CODEC_TOOL)
        self.addCleanup(self.s.close)
        for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC"):
            self.s.env.pop(name, None)
        self.s.env.update(LANG=lang.locale, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.s.codec("reset")
        self.s.codec("set", "6", "0x08")  # DAC left -12 dB, on
        self.s.write_profile({"BasePort": base_port})
        self.panel = self.s.start_panel()
        self.addCleanup(self.panel.kill)

    def shoot(self, lang, window):
        path = os.path.join(os.getcwd(), f"e2e_accessibility_l10n-{lang.code}-{window}.png")
        display_tools.screenshot(self.s.x, path)
        print("screenshot:", path)

    def stop(self):
        self.panel.kill()
        self.panel.wait()

    @staticmethod
    def names(node):
        """The names a screen reader reads in a window: an icon has none, and
        a nameless box (a message box's row of buttons) reads as its contents."""
        found = []
        for child in e2e_accessibility.children(node):
            if child.getRole() == pyatspi.ROLE_IMAGE:
                continue
            if not child.name and child.childCount:
                found += TranslatedAccessibility.names(child)
            else:
                found.append(child.name)
        return found

    def assert_language(self, lang, frame):
        """A reviewed language has no English name of Tarvik's or Qt's; an unreviewed one has English names."""
        names = self.names(frame)
        self.assertNotIn("", names)
        english_words = ENGLISH - lang.words_kept()
        english = [n for n in names if set(re.findall(r"[\w+]+", n)) & english_words]
        if lang.reviewed:
            self.assertEqual(english, [], names)
        else:
            self.assertNotEqual(english, [], names)
        self.assertTrue(any(set(re.findall(r"[\w+]+", n)) - KEPT for n in names), names)

    def test_names_levels_and_tips_are_the_languages(self):
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                settings_title, about, cancel = lang.text("Settings"), lang.text("About"), lang.text("Cancel")
                whole_cancel = lang.text("Cancel", "whole text")
                self.start(lang)
                main = self.frame("Tarvik v.1.00")
                self.assert_language(lang, main)
                self.shoot(lang, "main")
                slider = self.control(main, "DAC " + lang.text("left level", "accessible name"))
                self.assertEqual(slider.description, MINUS + "12" + lang.decimal_point() + "0 dB")
                on_tip = lang.text("ticked: sound on")
                on_box = [c for c in e2e_accessibility.children(main) if c.description == on_tip]
                self.assertTrue(on_box, "an on box with the translated tooltip")

                self.control(main, settings_title).queryAction().doAction(0)
                settings = self.frame(settings_title)
                self.assert_language(lang, settings)
                self.shoot(lang, "settings")
                # A button shortened to fit has its whole text as its tooltip.
                self.assertEqual(self.control(settings, cancel).description,
                                 whole_cancel if whole_cancel != cancel else "")
                self.control(settings, cancel).queryAction().doAction(0)
                wait_until("Settings closed", lambda: all(w.name != settings_title
                                                          for w in e2e_accessibility.children(self.app())))

                self.control(main, about).queryAction().doAction(0)
                self.assert_language(lang, self.frame(about))
                self.shoot(lang, "about")
                self.stop()

    def test_a_message_box_is_the_languages(self):
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                self.start(lang, base_port="FFFF")
                box = self.frame(lang.text("Error !"))
                self.assertIn(lang.text("No access to the codec's I/O ports."), self.names(box))
                self.assert_language(lang, box)
                self.shoot(lang, "message-box")
                self.stop()
                # The line on stderr behind it, in the language too.
                self.assertIn("tarvik: " + denial_beyond_the_port_space(lang) + "\n", self.panel.stderr.read())


if __name__ == "__main__":
    TARVIK, CODEC_TOOL = sys.argv[1], sys.argv[2]
    LANGUAGES = languages(os.path.dirname(TARVIK))
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
