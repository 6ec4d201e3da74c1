"""What a screen reader gets from the real panel under Xvfb: the controls of
the main window and the Settings dialog over AT-SPI (names, descriptions),
and the level a slider shows as it moves (accessible text and tooltip)."""

import os
import subprocess
import sys
import tempfile
import unittest

import display_tools

display_tools.require("Xvfb", "xdotool", "dbus-run-session", modules=("Xlib", "pyatspi"))
if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
    print("SKIP: needs at-spi2-core")
    sys.exit(display_tools.SKIP_CODE)

# On a session bus of its own, with a runtime folder of its own: the
# accessibility bus listens there (without one, at ~/.cache/at-spi/bus for
# every session of the user), so a run beside another never reaches the
# other's registry.
if "TARVIK_PRIVATE_A11Y" not in os.environ:
    with tempfile.TemporaryDirectory(prefix="tarvik-a11y-") as runtime:
        env = dict(os.environ, TARVIK_PRIVATE_A11Y="1", XDG_RUNTIME_DIR=runtime,
                   PYTHONWARNINGS="ignore::DeprecationWarning")
        sys.exit(subprocess.call(["dbus-run-session", "--", sys.executable] + sys.argv, env=env))
import pyatspi  # noqa: E402
from atspi_nodes import children  # noqa: E402
from tarvik_session import Session, wait_until  # noqa: E402 (needs Xlib)

MINUS = "\u2212"


class AccessibilityEndToEnd(unittest.TestCase):
    def setUp(self):
        self.s = Session(TARVIK, CODEC_TOOL)
        self.addCleanup(self.s.close)
        self.s.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.s.codec("reset")
        self.s.codec("set", "6", "0x08")  # DAC left -12 dB, on
        self.s.codec("set", "7", "0x08")
        self.s.write_profile({"BasePort": "534", "LineName": "Tape", "DACBoth": "1"})
        self.panel = self.s.start_panel()
        self.addCleanup(self.panel.kill)
        self.window = self.s.find_window("Tarvik v.1.00")
        self.main = self.frame("Tarvik v.1.00")

    # ---- the accessibility tree -------------------------------------------
    def app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            if app.get_process_id() == self.panel.pid:
                return app
        return None

    def frame(self, title):
        def find():
            return next((w for w in children(self.app()) if w.name == title), None)
        return wait_until("the frame " + title + " over AT-SPI", find)

    def control(self, frame, name):
        return next(c for c in children(frame) if c.name == name)

    def tooltip_text(self):
        app = self.app()
        tips = [w for w in children(app) if w.getRole() == pyatspi.ROLE_TOOL_TIP and w.getState().contains(pyatspi.STATE_SHOWING)]
        return tips[0].name if tips else None

    def assert_names_distinct(self, frame, expected):
        names = [c.name for c in children(frame)]
        self.assertNotIn("", names, names)
        self.assertEqual(len(names), len(set(names)), sorted(names))
        for name in expected:
            self.assertIn(name, names)

    # ---- the tests --------------------------------------------------------
    def test_every_control_of_both_windows_has_its_own_name(self):
        self.assert_names_distinct(self.main, [
            "DAC left level", "DAC right on", "DAC Both", "DAC Lock", "Tape left level", "Tape Both",
            "AUX1 right level", "AUX2 left on", "ADC left source", "ADC right source", "ADC left +20dB",
            "ADC left level", "Mono level", "Mono bypass", "Mono output mute", "Mono on", "Mono Lock",
            "Loop level", "Loop on", "Loop Lock", "Settings", "About", "Exit"])
        self.assertEqual(len(children(self.main)), 52)

        self.control(self.main, "Settings").queryAction().doAction(0)
        settings = self.frame("Settings")
        self.assert_names_distinct(settings, [
            "Base Port", "Lock Rate", "Line Name", "AUX1 Name", "AUX2 Name",
            "Mono Name", "OK", "Cancel", "Restore mixer state on startup"])
        self.assertEqual(self.control(settings, "Base Port").getRole(), pyatspi.ROLE_TEXT)
        self.control(settings, "Cancel").queryAction().doAction(0)
        wait_until("Settings closed",
                   lambda: (app := self.app()) is not None and all(w.name != "Settings" for w in children(app)))

    def test_a_moved_slider_and_its_both_partner_show_the_new_level(self):
        left = self.control(self.main, "DAC left level")
        right = self.control(self.main, "DAC right level")
        self.assertEqual(left.description, MINUS + "12.0 dB")
        self.assertEqual(self.control(self.main, "DAC left on").description, "ticked: sound on")

        # Hover over the left slider for its tooltip, then move it from the keyboard.
        self.s.focus(self.window)
        left.queryComponent().grabFocus()
        x, y, w, h = left.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.s.xdotool("mousemove", str(x + w // 2), str(y + h // 4))
        wait_until("the tooltip", lambda: self.tooltip_text() == MINUS + "12.0 dB")
        self.s.keys("Down", "Down")  # two slider steps are one DAC level
        level = MINUS + "13.5 dB"
        wait_until("the new level", lambda: left.description == level and right.description == level)
        wait_until("the tooltip to follow", lambda: self.tooltip_text() == level)
        self.assertEqual(int(self.s.codec("get", "7"), 16), 0x09)

        x, y, w, h = right.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.s.xdotool("mousemove", str(x + w // 2), str(y + h // 4))
        wait_until("the partner's tooltip", lambda: self.tooltip_text() == level)

        # Clearing the on box (a screen reader's Toggle action) mutes the channel: its slider says so.
        self.control(self.main, "DAC left on").queryAction().doAction(0)
        wait_until("muted", lambda: left.description == level + ", muted")
        wait_until("the partner muted", lambda: right.description == level + ", muted")


    def test_a_level_set_by_another_program_is_shown_and_read_out(self):
        aux1 = self.control(self.main, "AUX1 left level")
        wait_until("the level at start", lambda: aux1.description == "0.0 dB, muted")  # at power-on
        self.s.codec("set", "2", "0x1f")  # as another mixer sets AUX1 left
        wait_until("the new level", lambda: aux1.description == MINUS + "34.5 dB")
        self.assertEqual(aux1.queryValue().currentValue, 31, "the slider's arm")
        self.s.codec("set", "2", "0x9f")
        wait_until("the mute", lambda: aux1.description == MINUS + "34.5 dB, muted")
        self.assertEqual(int(self.s.codec("get", "2"), 16), 0x9f, "nothing written back")

if __name__ == "__main__":
    TARVIK, CODEC_TOOL = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
