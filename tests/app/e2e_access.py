"""End to end: the graphical panel through the port service while the
service restarts under it, as a package upgrade does. The loss is told once;
a change made meanwhile reaches the chip and the lock overrules outside
writes again once the service is back, with no key pressed; the profile
holds what the user set. Needs root (the service by hand).
usage: e2e_access.py TARVIK TARVIK_CODEC TARVIK_PORTD"""

import contextlib
import subprocess
import sys
import unittest

import display_tools

display_tools.require("Xvfb", "xdotool", modules=("Xlib",), root=True)
from port_service import PortService  # noqa: E402
from tarvik_session import Session, wait_until  # noqa: E402 (needs Xlib)
from workspace import CODEC, register_accesses  # noqa: E402

# One try a second: the lock is back well within this.
BACK_WITHIN = 5


class ServiceRestart(unittest.TestCase):
    def setUp(self):
        self.s = Session(TARVIK, CODEC_TOOL)
        self.addCleanup(self.s.close)
        self.service = PortService(PORTD, self.s)
        self.addCleanup(self.service.close)
        self.service.start()
        self.s.codec("reset")
        for reg, value in CODEC.items():
            self.s.codec("set", str(reg), hex(value))

    @contextlib.contextmanager
    def as_the_panel(self):
        """The session as the panel sees it (through the service): its profile is the real one."""
        saved, self.s.env = self.s.env, self.service.client_env(self.s.env)
        try:
            yield
        finally:
            self.s.env = saved

    def profile(self):
        with self.as_the_panel():
            return self.s.profile()

    def register(self, reg):
        return int(self.s.codec("get", str(reg)), 16)

    def wait_register(self, reg, value, timeout=20):
        wait_until(f"register {reg} = {value:#x}", lambda: self.register(reg) == value, timeout)

    def start_panel(self):
        """The panel with DAC locked at 1 ms, through the service; once it has read and written the chip."""
        with self.as_the_panel():
            self.s.write_profile({"BasePort": "534", "LockRate": "1", "DACLock": "1"})
        panel = subprocess.Popen([TARVIK], env=self.service.client_env(self.s.env), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        self.s.panels.append(panel)
        window = self.s.find_window("Tarvik v.1.00")
        wait_until("the start-up reads and writes", lambda: len(register_accesses(self.s.trace_after(0))) >= 24)
        return panel, window

    def test_the_panel_carries_on_when_the_service_comes_back(self):
        panel, window = self.start_panel()
        self.s.codec("poke", "6", "0x05")
        self.wait_register(6, CODEC[6])

        # The user moves DAC left; then the service restarts, and the loss is told.
        self.s.focus(window)
        self.s.keys("Tab", "Tab", "Down", "Down")
        self.wait_register(6, CODEC[6] + 1)
        self.service.stop()
        box = self.s.find_window("Error !")
        self.s.focus(box)
        self.s.keys("Return")
        wait_until("the box to close", lambda: self.s.window_gone(box))

        # A change made meanwhile stays in the panel's copy.
        self.s.focus(window)
        self.s.keys("Down", "Down")
        self.service.start()
        self.wait_register(6, CODEC[6] + 2, BACK_WITHIN)
        self.s.codec("poke", "6", "0x05")
        self.wait_register(6, CODEC[6] + 2, BACK_WITHIN)

        self.s.request_close(window)
        _, err = panel.communicate(timeout=20)
        self.assertEqual(panel.returncode, 0)
        self.assertEqual(len([line for line in err.splitlines() if "no access" in line]), 1, err)
        self.assertEqual(self.profile()["DACLeft"], format(CODEC[6] + 2, "x"))

    def test_a_close_while_the_service_is_frozen_does_not_wait_for_it(self):
        panel, window = self.start_panel()
        self.service.freeze()
        self.s.request_close(window)
        _, err = panel.communicate(timeout=20)
        self.assertEqual(panel.returncode, 0, err)
        self.assertEqual(self.profile()["DACLeft"], format(CODEC[6], "x"))


if __name__ == "__main__":
    TARVIK, CODEC_TOOL, PORTD = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
