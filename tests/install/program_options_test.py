"""--help and --version of every program, and the one version they share:
debian/changelog's newest entry, which the AppStream metainfo's release also
names. The panels answer both without a display, a terminal or a profile;
any other argument is ignored, as the panels take none.
usage: program_options_test.py CHANGELOG METAINFO PROGRAM..."""

import email.utils
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

PANELS = ("tarvik", "tarvik-text")


def changelog_entry(path):
    """The newest entry's version and date (YYYY-MM-DD), read as dpkg does."""
    with open(path) as changelog:
        text = changelog.read()
    version = re.match(r"tarvik \(([^)]+)\)", text).group(1)
    trailer = re.search(r"^ -- .*?  (.+)$", text, re.MULTILINE).group(1)
    return version, email.utils.parsedate_to_datetime(trailer).strftime("%Y-%m-%d")


class ProgramOptions(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)

    def run_program(self, program, *args, **env):
        # A display and a terminal that lead nowhere: a panel that tried to
        # open either would fail.
        base = {"PATH": "/usr/bin:/bin", "HOME": self.home.name, "XDG_CONFIG_HOME": self.home.name,
                "XDG_RUNTIME_DIR": self.home.name, "DISPLAY": ":97", "TERM": "xterm"}
        return subprocess.run([program, *args], env={**base, **env}, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=30)

    def test_help_prints_usage_and_touches_nothing(self):
        for program in PROGRAMS:
            name = os.path.basename(program)
            for option in ("--help", "-h"):
                with self.subTest(name, option=option):
                    run = self.run_program(program, option)
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    self.assertTrue(run.stdout.startswith("usage: " + name + " "), run.stdout)
        self.assertEqual(os.listdir(self.home.name), [], "no profile or state was written")

    def test_version_is_the_changelogs(self):
        version, _ = changelog_entry(CHANGELOG)
        for program in PROGRAMS:
            name = os.path.basename(program)
            with self.subTest(name):
                run = self.run_program(program, "--version")
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, f"{name} {version}\n", ""))

    def test_metainfo_release_is_the_changelogs_entry(self):
        version, date = changelog_entry(CHANGELOG)
        releases = ElementTree.parse(METAINFO).getroot().findall("./releases/release")
        self.assertEqual([(r.get("version"), r.get("date")) for r in releases], [(version, date)])

    def test_panels_ignore_every_other_argument(self):
        for program in (p for p in PROGRAMS if os.path.basename(p) in PANELS):
            # Without a display or a terminal, the panel refuses with its one line.
            plain = self.run_program(program, DISPLAY="")
            self.assertEqual(plain.returncode, 1)
            self.assertEqual(plain.stderr.count("\n"), 1, plain.stderr)
            for args in (["--versions"], ["-v"], ["help"], ["--help=yes"], ["-help"], ["--", "x"]):
                with self.subTest(os.path.basename(program), args=args):
                    run = self.run_program(program, *args, DISPLAY="")
                    self.assertEqual((run.returncode, run.stdout, run.stderr),
                                     (plain.returncode, plain.stdout, plain.stderr))


if __name__ == "__main__":
    CHANGELOG, METAINFO, PROGRAMS = sys.argv[1], sys.argv[2], sys.argv[3:]
    unittest.main(argv=sys.argv[:1])
