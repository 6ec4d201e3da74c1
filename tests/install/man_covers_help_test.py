"""Every command and option a program's --help lists is documented in its
man page: as a term of the page (a line of the scdoc source that starts with
the bold name and is followed by its indented description), not as a word in
passing.
usage: man_covers_help_test.py MAN_SOURCE_DIR PROGRAM..."""

import glob
import os
import re
import subprocess
import sys
import unittest

OPTION = re.compile(r"(?<![\w-])--?[a-z][a-z-]*")
# An entry of the help's lists: two blanks, then the entry up to the blanks
# before its description (or the line's end).
ENTRY = re.compile(r"^  (\S.*?)(?:\s{2,}|$)")
BOLD = re.compile(r"\*([^*]+)\*")


def listed(help_text):
    """The options anywhere in the help, and the first word of each entry (and
    of each item of an entry such as "mute GROUP, unmute GROUP")."""
    names = set(OPTION.findall(help_text))
    for line in help_text.splitlines():
        entry = ENTRY.match(line)
        if not entry:
            continue
        for item in entry.group(1).split(", "):
            word = item.split()[0]
            if re.fullmatch(r"[a-z][a-z0-9]*", word):
                names.add(word)
    return names


def documented(scd_text):
    """The bold names on the term lines of an scdoc page."""
    lines = scd_text.splitlines()
    names = set()
    for line, following in zip(lines, lines[1:]):
        if line.startswith("*") and following.startswith("\t"):
            for span in BOLD.findall(line):
                names.update(span.split())
    return names


def undocumented(help_text, scd_text):
    return sorted(listed(help_text) - documented(scd_text))


class ParserShowsWhatIsMissing(unittest.TestCase):
    HELP = ("usage: frob [--loud] COMMAND\n"
            "  twist N         turn it\n"
            "  push X, pull X  move it\n"
            "  --quiet, -q     say less\n")
    PAGE = ("frob(1)\n\n# COMMANDS\n\n"
            "*twist* _N_\n\tTurn it.\n\n"
            "*push* _X_\n\tMove it; *pull* and *--quiet* are named here only in passing.\n\n"
            "# OPTIONS\n\n*--loud*, *-q*\n\tSay more, or less.\n")

    def test_an_entry_named_only_in_passing_is_missing(self):
        self.assertEqual(undocumented(self.HELP, self.PAGE), ["--quiet", "pull"])

    def test_a_page_with_every_term_misses_nothing(self):
        page = self.PAGE + "\n*pull* _X_, *--quiet*\n\tThe rest.\n"
        self.assertEqual(undocumented(self.HELP, page), [])


class PagesCoverHelp(unittest.TestCase):
    def test_every_listed_command_and_option_is_a_term_of_the_page(self):
        for program in PROGRAMS:
            name = os.path.basename(program)
            with self.subTest(name):
                pages = glob.glob(os.path.join(MAN_SOURCES, name + ".[1-8].scd"))
                self.assertEqual(len(pages), 1, f"no man page source for {name} in {MAN_SOURCES}")
                help_text = subprocess.run([program, "--help"], capture_output=True, text=True,
                                           check=True, timeout=30).stdout
                # A help whose format the parser no longer reads would pass unseen.
                self.assertIn("--help", listed(help_text))
                with open(pages[0]) as page:
                    missing = undocumented(help_text, page.read())
                self.assertEqual(missing, [], f"{os.path.basename(pages[0])} does not document {missing}")


if __name__ == "__main__":
    MAN_SOURCES, PROGRAMS = sys.argv[1], sys.argv[2:]
    unittest.main(argv=sys.argv[:1])
