"""The text panel in the user's language: build/tarvik-text in tmux under
each language of po/LINGUAS shows, in the main window, Settings, About and a
message box, none of Tarvik's English texts but the chip's names, and its dB
levels with the locale's decimal separator (a language still awaiting its
second reader shows English); Japanese and Chinese stay English on the Linux
console; a port denial on the status line is in the user's language;
tarvik-codec's stdout is the C locale's in every locale, the port layer's
reasons it prints there too, while its errors and the programs' --help are in
the user's language."""

import os
import re
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_text import TmuxPanel  # noqa: E402 (puts tests/app on the path)
from catalogues import NO_CONSOLE_GLYPHS, denial_beyond_the_port_space, languages  # noqa: E402

# Tarvik's own English words as the windows show them, whole words.
ENGLISH = ["Both", "Lock", "Loop", "Bypass", "Mute", "Settings", "Exit", "About", "ADC Source", "Close",
           "Base Port", "Lock Rate", "Line Name", "Cancel", "Restore", "free software", "warranty", "muted", "of"]
# The same in both languages: the chip's and the window list's names.
KEPT = ["Tarvik v.1.00", "DAC", "ADC", "Line", "AUX1", "AUX2", "Mono"]


class LocalePanel(TmuxPanel):
    """The panel with TERM set as a console would have it."""

    def start_with(self, term, cols=80, rows=24):
        env = " ".join(f"{k}={shlex.quote(v)}" for k, v in self.env.items()
                       if k.startswith(("XDG_", "TARVIK_", "LANG", "LC_", "NCURSES")))
        command = f"env {env} TERM={term} {shlex.quote(self.tarvik_text)}; sleep 600"
        self.tmux("-u", "new-session", "-d", "-x", str(cols), "-y", str(rows), command)


def english_in(screen):
    return [w for w in ENGLISH if re.search(r"(?<![\w])" + re.escape(w) + r"(?![\w])", screen)]


def cut_buttons(screen):
    """Lines where a push button's text runs on without its closing bracket."""
    return [line for line in screen.splitlines() if re.search(r"\[ [^\]]*$", line)]


def relayed_line(screen):
    """The status line where it shows a line of Tarvik's stderr, else None."""
    rows = screen.splitlines()
    if not any(row.startswith("└") for row in rows):
        return None  # the window is not drawn yet
    row = TmuxPanel.status_row(rows)
    line = rows[row].strip() if row < len(rows) else ""
    return line if line.startswith("tarvik: ") else None


class TranslatedTextPanel(unittest.TestCase):
    def panel(self, lang):
        p = LocalePanel(TARVIK_TEXT, CODEC_TOOL)
        self.addCleanup(p.close)
        for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC"):
            p.env.pop(name, None)
        p.env["LANG"] = lang
        p.codec("reset")
        p.write_profile({"BasePort": "534"})
        return p

    def assert_language(self, lang, screen):
        """A reviewed language shows no English text of Tarvik's; an unreviewed one shows English."""
        if lang.reviewed:
            self.assertEqual(english_in(screen), [], screen)
        else:
            self.assertNotEqual(english_in(screen), [], screen)
        self.assertEqual(cut_buttons(screen), [], screen)

    def test_the_windows_speak_the_language(self):
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                close = lang.text(" F10 Close ").strip()
                settings, about, cancel = lang.text("Settings"), lang.text("About"), lang.text("Cancel")
                slider = "DAC " + lang.text("left level", "accessible name")
                p = self.panel(lang.locale)
                p.start_with("xterm-256color")
                main = p.wait_screen("the main window", lambda s: close in s and settings in s and s)
                self.assert_language(lang, main)
                for name in KEPT:
                    self.assertIn(name, main)

                p.focus(slider)
                self.assertRegex(p.status_line(),
                                 r"^" + re.escape(slider) + r"  \u2212?\d+" + re.escape(lang.decimal_point()) + r"\d dB")

                p.focus(settings)
                p.keys("Enter")
                dialog = p.wait_screen("the Settings dialog", lambda s: cancel in s and s)
                self.assert_language(lang, dialog)
                p.keys("F10")
                p.wait_screen("the Settings dialog to close", lambda s: cancel not in s)

                p.focus(about)
                p.keys("Enter")
                credit = lang.text("Copyright (c) 2026 The Tarvik developers")
                self.assert_language(lang, p.wait_screen("the About dialog", lambda s: credit in s and s))

    def test_a_message_box_speaks_the_language(self):
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                p = self.panel(lang.locale)
                p.write_profile({"BasePort": "FFFF"})
                p.start_with("xterm-256color")
                message = lang.text("No access to the codec's I/O ports.")
                rows = p.wait_screen("the message box", lambda s: message in s and s).splitlines()
                # Above the status line, which relays the program's stderr.
                shown = "\n".join(rows[:p.status_row(rows)])
                self.assertIn(lang.text("Error !"), shown)
                self.assert_language(lang, shown)

    def test_a_port_denial_is_in_the_users_language(self):
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                p = self.panel(lang.locale)
                p.write_profile({"BasePort": "FFFF"})
                p.start_with("xterm-256color")
                said = "tarvik: " + denial_beyond_the_port_space(lang)
                # The status line relays the line, cut where the window ends.
                shown = p.wait_screen("the denial on the status line", relayed_line)
                self.assertTrue(said.startswith(shown.rstrip("…")), (shown, said))
                self.assertIn("0x10000", shown)  # past the language's words before the pair

    def test_japanese_and_chinese_stay_english_on_the_linux_console(self):
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                english = lang.code in NO_CONSOLE_GLYPHS or not lang.reviewed
                text = (lambda same: same) if english else lang.text
                close, settings = text(" F10 Close ").strip(), text("Settings")
                p = self.panel(lang.locale)
                p.start_with("linux")
                main = p.wait_screen("the main window", lambda s: close in s and settings in s and s)
                self.assertEqual(english_in(main) != [], english, main)

    def test_the_tools_stdout_is_the_c_locales(self):
        p = self.panel("C")
        commands = [["dump"], ["level", "DAC", "left"], ["level", "Mono"], ["get", "6"]]
        for lang in LANGUAGES:
            for args in commands:
                with self.subTest(lang=lang, args=args):
                    outputs = []
                    for env in ({"LANG": "C"}, {"LANG": lang.locale, "LC_ALL": lang.locale}):
                        run = subprocess.run([CODEC_TOOL, *args], env={**p.env, **env}, capture_output=True,
                                             check=True)
                        outputs.append(run.stdout)
                    self.assertEqual(outputs[0], outputs[1])
                    self.assertTrue(outputs[0])

    def test_the_port_layers_reasons_stay_c_on_the_tools_stdout_alone(self):
        """probe prints the port layer's reasons on stdout: there they are the C locale's, while
        a command that meets the same denial says it on stderr in the user's language."""
        p = self.panel("C")
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                env = {**p.env, "LANG": lang.locale, "LC_ALL": lang.locale}
                probes = [subprocess.run([CODEC_TOOL, "--base", "ffff", "probe"], env={**p.env, **locale},
                                         capture_output=True, text=True, check=True).stdout
                          for locale in ({"LANG": "C"}, env)]
                self.assertEqual(probes[0], probes[1])
                self.assertIn("  0xffff: " + denial_beyond_the_port_space() + "\n", probes[1])
                dump = subprocess.run([CODEC_TOOL, "--base", "ffff", "dump"], env=env, capture_output=True, text=True)
                self.assertEqual((dump.returncode, dump.stdout, dump.stderr), (1, "", "tarvik: " + denial_beyond_the_port_space(lang) + "\n"))

    def test_the_tools_errors_are_in_the_users_language(self):
        p = self.panel("C")
        for lang, says in [("C", "tarvik-codec: unknown group 'Tape' (DAC ADC AUX1 AUX2 Line Mono Loopback); see --help"),
                           ("de_DE.UTF-8", "tarvik-codec: unbekannte Gruppe „Tape“"),
                           ("fr_FR.UTF-8", "tarvik-codec\u00a0: groupe «\u00a0Tape\u00a0» inconnu")]:
            with self.subTest(lang=lang):
                run = subprocess.run([CODEC_TOOL, "level", "Tape"], env={**p.env, "LANG": lang, "LC_ALL": lang},
                                     capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertTrue(run.stderr.startswith(says), run.stderr)

    def test_the_programs_help_is_in_the_users_language(self):
        p = self.panel("C")
        for program, word in [(CODEC_TOOL, "Aufruf: tarvik-codec"), (TARVIK_TEXT, "Aufruf: tarvik-text")]:
            helps = [subprocess.run([program, "--help"], env={**p.env, "LANG": lang, "LC_ALL": lang},
                                    capture_output=True, text=True, check=True).stdout
                     for lang in ("C", "de_DE.UTF-8")]
            with self.subTest(program=os.path.basename(program)):
                self.assertTrue(helps[0].startswith("usage: "), helps[0])
                self.assertTrue(helps[1].startswith(word), helps[1])
                # The words as typed stay: every entry's command and options.
                typed = re.findall(r"^  (\S+(?: \S+)*?)(?:  |$)", helps[0], re.M)
                self.assertTrue(all(f"  {words}" in helps[1] for words in typed), typed)


if __name__ == "__main__":
    TARVIK_TEXT, CODEC_TOOL = sys.argv[1], sys.argv[2]
    LANGUAGES = languages(os.path.dirname(TARVIK_TEXT))
    unittest.main(argv=sys.argv[:1], verbosity=2)
