"""End to end: start-up reads and writes, a slider moved from the keyboard,
the window manager's close request, the saved profile, a second instance."""

import os
import signal
import sys
import unittest

import display_tools

display_tools.require("Xvfb", "xdotool", modules=("Xlib",))
from tarvik_session import Session, wait_until  # noqa: E402 (needs Xlib)
from workspace import BASE, CODEC, READ_ORDER, REFRESH_ORDER, register_accesses  # noqa: E402

class SessionTest(unittest.TestCase):
    """A fresh display, profile and codec holding CODEC for each test."""

    def setUp(self):
        self.s = Session(TARVIK, CODEC_TOOL)
        self.addCleanup(self.s.close)
        self.s.codec("reset")
        for reg, value in CODEC.items():
            self.s.codec("set", str(reg), hex(value))


class PanelEndToEnd(SessionTest):
    def setUp(self):
        super().setUp()
        self.s.write_profile({"BasePort": "534"})

    def start_and_wait(self):
        seq = self.s.trace_seq()
        panel = self.s.start_panel()
        accesses = wait_until("the start-up reads and writes",
                              lambda: (lambda a: a if len(a) >= 24 else None)(
                                  register_accesses(self.s.trace_after(seq))))
        window = self.s.find_window("Tarvik v.1.00")
        return panel, window, accesses

    def wait_register(self, reg, value):
        wait_until(f"register {reg} = {value:#x}", lambda: int(self.s.codec("get", str(reg)), 16) == value)

    def test_startup_slider_close_profile(self):
        panel, window, accesses = self.start_and_wait()
        self.assertEqual(accesses[:12], [("in", r, CODEC[r]) for r in READ_ORDER])
        self.assertEqual(accesses[12:24], [("out", r, CODEC[r]) for r in REFRESH_ORDER])
        self.assertEqual(self.s.window_title(window), "Tarvik v.1.00")

        # Click the DAC left on box (mutes the channel), then Tab to the DAC
        # left slider and move it two steps down: one register level more.
        width, height = self.s.geometry(window)
        self.s.focus(window)
        self.s.click(window, round(18.5 / 316 * width), round(height - 114 / 133 * height))
        muted = CODEC[6] | 0x80
        self.wait_register(6, muted)
        self.s.keys("Tab", "Tab", "Down", "Down")
        self.wait_register(6, muted + 1)

        self.s.request_close(window)
        self.assertEqual(panel.wait(timeout=20), 0)
        saved = self.s.profile()
        self.assertEqual(saved["DACLeft"], format(muted + 1, "x"))
        self.assertEqual(saved["Mono"], "25")
        self.assertEqual(saved["DACLock"], "0")
        self.assertIn("WindowPos", saved)

    def test_a_termination_signal_closes_as_the_close_button_does(self):
        panel, _, _ = self.start_and_wait()
        panel.send_signal(signal.SIGTERM)
        self.assertEqual(panel.wait(timeout=20), 0)
        saved = self.s.profile()
        self.assertEqual(saved["DACLeft"], format(CODEC[6], "x"))
        self.assertIn("WindowPos", saved)

    def test_one_instance_at_a_time(self):
        first, window, _ = self.start_and_wait()
        code, err = self.s.run_panel()
        self.assertEqual(code, 1)
        self.assertEqual(err, "tarvik: already running\n")
        self.assertIsNone(first.poll(), "the running instance is not touched")
        self.s.request_close(window)
        self.assertEqual(first.wait(timeout=20), 0)

        # After a normal end, and after SIGKILL, the next start succeeds.
        again, _, _ = self.start_and_wait()
        again.kill()
        again.wait()
        last, window, _ = self.start_and_wait()
        self.s.request_close(window)
        self.assertEqual(last.wait(timeout=20), 0)


class PanelFaults(SessionTest):
    """Ends the panel does not choose: the display lost, a signal behind a modal window."""

    def start(self, profile):
        self.s.write_profile(profile)
        panel = self.s.start_panel()
        window = self.s.find_window("Tarvik v.1.00")
        wait_until("the start-up writes", lambda: len(register_accesses(self.s.trace_after(0))) >= 24)
        return panel, window

    def mute_dac_left(self, window):
        width, height = self.s.geometry(window)
        self.s.focus(window)
        self.s.click(window, round(18.5 / 316 * width), round(height - 114 / 133 * height))
        wait_until("register 6 muted", lambda: int(self.s.codec("get", "6"), 16) == CODEC[6] | 0x80)

    def test_losing_the_display_saves_the_state_and_exits_1(self):
        panel, window = self.start({"BasePort": "534", "LockRate": "2", "DACLock": "1"})
        self.mute_dac_left(window)
        self.s.kill_display()
        _, err = panel.communicate(timeout=20)
        self.assertEqual(panel.returncode, 1)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("lost the display", err)
        saved = self.s.profile()
        self.assertEqual(saved["DACLeft"], format(CODEC[6] | 0x80, "x"))
        self.assertEqual(saved["DACLock"], "1")
        self.assertIn("WindowPos", saved)

    def test_a_state_file_cut_short_leaves_the_panel_running(self):
        panel, window = self.start({"BasePort": "534", "LockRate": "2", "DACLock": "1"})
        self.mute_dac_left(window)
        os.truncate(self.s.env["TARVIK_VIRTUAL_CODEC"], 0)
        # The lock thread's next rewrite meets the cut; a key press on the
        # window thread too, then the close saves as usual.
        self.s.focus(window)
        self.s.keys("Tab", "Tab", "Down", "Down")
        self.s.request_close(window)
        _, err = panel.communicate(timeout=20)
        self.assertEqual(panel.returncode, 0)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("was cut short", err)
        saved = self.s.profile()
        self.assertEqual(saved["DACLeft"], format((CODEC[6] | 0x80) + 1, "x"))
        self.assertEqual(os.path.getsize(self.s.env["TARVIK_VIRTUAL_CODEC"]), 0)

    def test_a_termination_signal_ends_a_modal_window(self):
        cases = [  # name, profile, how the modal window comes up, its title
            ("message box", {"BasePort": "FFFF"}, None, "Error !"),
            ("Settings", {"BasePort": "534"}, (99, 4, 45, 14), "Settings"),
        ]
        for name, profile, button, title in cases:
            for number in (signal.SIGTERM, signal.SIGHUP):
                with self.subTest(name, signal=number.name):
                    self.s.write_profile(profile)
                    panel = self.s.start_panel()
                    window = self.s.find_window("Tarvik v.1.00")
                    if button:
                        width, height = self.s.geometry(window)
                        x, y, cx, cy = button
                        self.s.focus(window)
                        self.s.click(window, round((x + cx / 2) / 316 * width),
                                     round(height - (y + cy / 2) / 133 * height))
                    self.s.find_window(title)
                    panel.send_signal(number)
                    try:
                        self.assertEqual(panel.wait(timeout=20), 0)
                    finally:
                        panel.kill()  # a panel left behind would refuse the next start
                        panel.communicate()
                    saved = self.s.profile()
                    self.assertIn("WindowPos", saved)
                    self.assertIn("DACLock", saved)  # no register byte where the pair never answered


class FirstRunEndToEnd(SessionTest):
    """A first run with an empty profile: the user sets the port in Settings."""

    def click_button(self, window, x, y, cx, cy):
        """Clicks the centre of a main-window item given in dialog units."""
        width, height = self.s.geometry(window)
        self.s.click(window, round((x + cx / 2) / 316 * width), round(height - (y + cy / 2) / 133 * height))

    def test_settings_then_about(self):
        seq = self.s.trace_seq()
        panel = self.s.start_panel()
        window = self.s.find_window("Tarvik v.1.00")
        self.s.focus(window)

        self.click_button(window, 99, 4, 45, 14)  # Settings
        settings = self.s.find_window("Settings")
        self.s.focus(settings)
        self.s.type_text("534")
        self.s.keys("Return")
        wait_until("the Settings dialog to close", lambda: self.s.window_gone(settings))

        wait_until("BasePort in the profile", lambda: self.s.profile().get("BasePort") == "534")
        accesses = wait_until("the reads and writes at the new port",
                              lambda: (lambda a: a if len(a) >= 24 else None)(
                                  register_accesses(self.s.trace_after(seq))))
        self.assertEqual(accesses, [("in", r, CODEC[r]) for r in READ_ORDER] +
                         [("out", r, CODEC[r]) for r in REFRESH_ORDER])

        # The strips are enabled now: the DAC left on box mutes the channel.
        width, height = self.s.geometry(window)
        self.s.focus(window)
        self.s.click(window, round(18.5 / 316 * width), round(height - 114 / 133 * height))
        wait_until("register 6 muted", lambda: int(self.s.codec("get", "6"), 16) == CODEC[6] | 0x80)

        self.click_button(window, 149, 4, 40, 14)  # About
        about = self.s.find_window("About")
        self.s.focus(about)
        self.s.keys("Return")
        wait_until("the About dialog to close", lambda: self.s.window_gone(about))

        self.s.request_close(window)
        self.assertEqual(panel.wait(timeout=20), 0)
        self.assertEqual(self.s.profile()["DACLeft"], format(CODEC[6] | 0x80, "x"))


if __name__ == "__main__":
    TARVIK, CODEC_TOOL = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
