"""What a screen reader gets from the panel under each reviewed language: every
accessible name of the main window and of Settings in the language but the
chip's names, the levels with a decimal comma, Qt's own buttons translated."""

import re
import sys
import unittest

import e2e_accessibility  # the private accessibility bus; its tree helpers
from tarvik_session import Session, wait_until

MINUS = "\u2212"
# Words of Tarvik's English names; a translated name has none of them
# ("source", "port" and "licence" are French as well; "software", "mixer" and
# "file" Spanish, Italian or Portuguese).
ENGLISH = {"left", "right", "level", "on", "Both", "Lock", "bypass", "output", "mute", "Loop",
           "Settings", "About", "Exit", "Base", "Rate", "Cancel", "Restore", "state", "startup",
           "free", "See", "enclosed", "terms", "warranty", "risk", "developers", "Ok"}
# Names the same in every language: the chip's, the window list's, OK.
KEPT = {"DAC", "ADC", "Line", "AUX1", "AUX2", "Mono", "OK", "+20", "dB"}

LANGUAGES = {
    # locale: (the Settings dialog's title, the DAC left slider's name, its on box's tooltip,
    #          Cancel as shortened and its whole text, the About button and the About dialog's title)
    "de_DE.UTF-8": ("Optionen", "DAC Lautstärke links", "angehakt: Ton an", "Abbr.", "Abbrechen", "Über", "Über"),
    "fr_FR.UTF-8": ("Options", "DAC volume gauche", "coché\u00a0: son actif", "Annul.", "Annuler", "Infos", "Infos"),
    "es_ES.UTF-8": ("Ajustes", "DAC nivel izquierdo", "marcada: sonido activo", "Anular", "Cancelar", "Info", "Info"),
    "it_IT.UTF-8": ("Opzioni", "DAC livello sinistro", "spuntata: audio attivo", "Annul.", "Annulla", "Info", "Info"),
    "pt_BR.UTF-8": ("Opções", "DAC nível esquerdo", "marcada: som ligado", "Canc.", "Cancelar", "Sobre", "Sobre"),
}


class TranslatedAccessibility(unittest.TestCase):
    app = e2e_accessibility.AccessibilityEndToEnd.app
    frame = e2e_accessibility.AccessibilityEndToEnd.frame
    control = e2e_accessibility.AccessibilityEndToEnd.control

    def start(self, lang):
        self.s = Session(TARVIK, CODEC_TOOL)
        self.addCleanup(self.s.close)
        for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC"):
            self.s.env.pop(name, None)
        self.s.env.update(LANG=lang, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.s.codec("reset")
        self.s.codec("set", "6", "0x08")  # DAC left -12 dB, on
        self.s.write_profile({"BasePort": "534"})
        self.panel = self.s.start_panel()
        self.addCleanup(self.panel.kill)
        return self.frame("Tarvik v.1.00")

    def assert_translated(self, frame):
        names = [c.name for c in e2e_accessibility.children(frame)]
        self.assertNotIn("", names)
        english = [n for n in names if set(re.findall(r"[\w+]+", n)) & ENGLISH]
        self.assertEqual(english, [], names)
        self.assertTrue(any(set(re.findall(r"[\w+]+", n)) - KEPT for n in names), names)

    def test_names_levels_and_tips_are_the_languages(self):
        for lang, (settings_title, slider, on_tip, cancel, whole_cancel, about, about_title) in LANGUAGES.items():
            with self.subTest(lang=lang):
                main = self.start(lang)
                self.assert_translated(main)
                self.assertEqual(self.control(main, slider).description, MINUS + "12,0 dB")
                on_box = [c for c in e2e_accessibility.children(main) if c.description == on_tip]
                self.assertTrue(on_box, "an on box with the translated tooltip")

                self.control(main, settings_title).queryAction().doAction(0)
                settings = self.frame(settings_title)
                self.assert_translated(settings)
                self.assertEqual(self.control(settings, cancel).description, whole_cancel)
                self.control(settings, cancel).queryAction().doAction(0)
                wait_until("Settings closed", lambda: all(w.name != settings_title
                                                          for w in e2e_accessibility.children(self.app())))

                self.control(main, about).queryAction().doAction(0)
                shown = self.frame(about_title)
                self.assert_translated(shown)
                self.panel.kill()
                self.panel.wait()


if __name__ == "__main__":
    TARVIK, CODEC_TOOL = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
