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
# A screen reader waits this long for an answer; a field that never answers fails the test.
pyatspi.setTimeout(15000, 15000)
TEXT_BOUNDARIES = (pyatspi.TEXT_BOUNDARY_CHAR, pyatspi.TEXT_BOUNDARY_WORD_START, pyatspi.TEXT_BOUNDARY_WORD_END,
                   pyatspi.TEXT_BOUNDARY_SENTENCE_START, pyatspi.TEXT_BOUNDARY_SENTENCE_END,
                   pyatspi.TEXT_BOUNDARY_LINE_START, pyatspi.TEXT_BOUNDARY_LINE_END)
SETTINGS_FIELDS = ("Base Port", "Lock Rate", "Line Name", "AUX1 Name", "AUX2 Name", "Mono Name")


class AccessibilityEndToEnd(unittest.TestCase):
    def setUp(self):
        self.s = Session(TARVIK, CODEC_TOOL)
        self.addCleanup(self.s.close)
        self.s.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.s.codec("reset")
        self.s.codec("set", "6", "0x08")  # DAC left -12 dB, on
        self.s.codec("set", "7", "0x08")
        self.s.codec("set", "0", "0x25")  # ADC left: 7.5 dB gain, the +20 dB boost on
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

    def test_every_text_query_on_every_settings_field_answers(self):
        self.control(self.main, "Settings").queryAction().doAction(0)
        settings = self.frame("Settings")
        for name in SETTINGS_FIELDS:
            field = self.control(settings, name)
            for content in ("", "5", "Tape deck 2. Mic in, 534 E80 F40"[:31]):
                field.queryEditableText().setTextContents(content)
                text = field.queryText()
                wait_until(name + " holding " + repr(content), lambda: text.getText(0, -1) == content)
                for offset in range(-1, len(content) + 2):
                    for boundary in TEXT_BOUNDARIES:
                        for query in (text.getTextBeforeOffset, text.getTextAtOffset, text.getTextAfterOffset):
                            found, start, end = query(offset, boundary)
                            where = f"{name} {content!r} {query.__name__}({offset}, {boundary})"
                            if start < 0:
                                self.assertEqual(found, "", where)
                            else:
                                self.assertEqual(found, content[start:end], where)
                                self.assertLessEqual(start, end, where)
        self.control(settings, "Cancel").queryAction().doAction(0)

    def test_a_level_sliders_value_is_its_level_in_db(self):
        left = self.control(self.main, "DAC left level").queryValue()
        self.assertEqual((left.currentValue, left.minimumValue, left.maximumValue, left.minimumIncrement),
                         (-12.0, -94.5, 0.0, 1.5))
        adc = self.control(self.main, "ADC left level").queryValue()
        self.assertEqual((adc.currentValue, adc.minimumValue, adc.maximumValue), (7.5, 0.0, 22.5),
                         "the gain without the boost")
        # Set from outside: the nearest step, to the codec and the Both partner as a key would.
        left.currentValue = -15.0
        wait_until("register 6 at -15 dB", lambda: int(self.s.codec("get", "6"), 16) == 0x0A)
        wait_until("register 7 with it", lambda: int(self.s.codec("get", "7"), 16) == 0x0A)
        self.assertEqual(self.control(self.main, "DAC right level").queryValue().currentValue, -15.0)
        left.currentValue = -15.7
        self.assertEqual(left.currentValue, -15.0, "between steps: the nearer one")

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
        self.assertEqual(aux1.queryValue().currentValue, -34.5, "the slider's value, in dB")
        self.s.codec("set", "2", "0x9f")
        wait_until("the mute", lambda: aux1.description == MINUS + "34.5 dB, muted")
        self.assertEqual(int(self.s.codec("get", "2"), 16), 0x9f, "nothing written back")


class SmallScreen(unittest.TestCase):
    """A 640 x 480 screen and a 16 pt font: the window is larger than the
    screen. Every control of the main window and of Settings can still be
    reached from the keyboard and comes wholly into view, labels and group
    boxes on the way."""

    SCREEN = (640, 480)

    def setUp(self):
        if not os.path.exists("/usr/lib/x86_64-linux-gnu/qt6/plugins/platformthemes/libqt6ct.so"):
            self.skipTest("needs qt6ct")
        self.s = Session(TARVIK, CODEC_TOOL, screen="%dx%d" % self.SCREEN)
        self.addCleanup(self.s.close)
        self.s.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.s.use_font("DejaVu Sans,16")
        self.s.codec("reset")
        # A lock period, so that the Lock boxes take the focus too.
        self.s.write_profile({"BasePort": "534", "LockRate": "100"})
        self.panel = self.s.start_panel()
        self.addCleanup(self.panel.kill)
        self.window = self.s.find_window("Tarvik v.1.00")

    def frame(self, title):
        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            app = next((a for a in children(desktop) if a.get_process_id() == self.panel.pid), None)
            return next((w for w in children(app) if w.name == title), None)
        return wait_until("the frame " + title + " over AT-SPI", find)

    def assert_every_control_comes_into_view(self, frame, shot):
        x, y, w, h = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.assertTrue(x >= 0 and y >= 0 and x + w <= self.SCREEN[0] and y + h <= self.SCREEN[1],
                        f"the window {w}x{h} at {x},{y} lies on the screen")
        controls = children(frame)
        # What the scroll bars leave of the window: a bar lies along each way
        # the controls reach out of it.
        extents = [c.queryComponent().getExtents(pyatspi.DESKTOP_COORDS) for c in controls]
        across = any(cx < x or cx + cw > x + w for cx, _, cw, _ in extents)
        down = any(cy < y or cy + ch > y + h for _, cy, _, ch in extents)
        view = (x, y, x + w - (16 if down else 0), y + h - (16 if across else 0))
        seen = set()

        def look():
            for index, control in enumerate(controls):
                cx, cy, cw, ch = control.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if cx >= view[0] and cy >= view[1] and cx + cw <= view[2] and cy + ch <= view[3]:
                    seen.add(index)

        look()
        for control in controls:
            if not control.getState().contains(pyatspi.STATE_FOCUSABLE):
                continue
            control.queryComponent().grabFocus()
            wait_until(control.name + " focused", lambda: control.getState().contains(pyatspi.STATE_FOCUSED))
            cx, cy, cw, ch = control.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            self.assertTrue(cx >= view[0] and cy >= view[1] and cx + cw <= view[2] and cy + ch <= view[3],
                            f"{control.name} at {cx},{cy} {cw}x{ch} in view {view}")
            look()
        display_tools.screenshot(self.s.x, shot)
        print("screenshot:", shot)
        self.assertEqual(sorted(c.name for i, c in enumerate(controls) if i not in seen), [], "never wholly in view")

    def test_every_control_of_the_window_and_of_settings_can_be_reached_and_seen(self):
        self.s.focus(self.window)
        main = self.frame("Tarvik v.1.00")
        self.assert_every_control_comes_into_view(main, os.path.join(os.getcwd(), "e2e_small_screen-main.png"))
        next(c for c in children(main) if c.name == "Settings").queryAction().doAction(0)
        self.s.focus(self.s.find_window("Settings"))
        self.assert_every_control_comes_into_view(self.frame("Settings"),
                                                  os.path.join(os.getcwd(), "e2e_small_screen-settings.png"))


if __name__ == "__main__":
    TARVIK, CODEC_TOOL = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
