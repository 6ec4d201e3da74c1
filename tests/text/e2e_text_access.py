"""End to end on a terminal: build/tarvik-text through the port service.
A start the service refuses leaves the profile's bytes as they were; a
restart of the service under the panel is told once, and the panel carries
on by itself once the service is back (a change made meanwhile reaches the
chip, the lock overrules outside writes again, no key pressed); F10 closes
it while the service is frozen. Needs root (the service by hand).
usage: e2e_text_access.py TARVIK_TEXT TARVIK_CODEC TARVIK_PORTD"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "app"))
from e2e_text import TmuxPanel  # noqa: E402
from port_service import PortService  # noqa: E402
from workspace import CODEC, register_accesses, wait_until  # noqa: E402

# One try a second: the lock is back well within this.
BACK_WITHIN = 5
NO_ACCESS = "No access to the codec's I/O ports."


@unittest.skipUnless(os.geteuid() == 0, "starts the port service by hand as root")
class TextPanelThroughTheService(unittest.TestCase):
    def setUp(self):
        self.p = TmuxPanel(TARVIK_TEXT, CODEC_TOOL)
        self.addCleanup(self.p.close)
        self.service = PortService(PORTD, self.p)
        self.addCleanup(self.service.close)
        self.chip_env = dict(self.p.env)
        self.p.env = self.service.client_env(self.p.env)

    def on_the_chip(self, call, *args):
        """A call of the workspace's that reaches the virtual chip directly, not through the service."""
        env, self.p.env = self.p.env, self.chip_env
        try:
            return call(*args)
        finally:
            self.p.env = env

    def codec(self, *args):
        return self.on_the_chip(self.p.codec, *args)

    def fill_chip(self):
        self.codec("reset")
        for reg, value in CODEC.items():
            self.codec("set", str(reg), hex(value))

    def register(self, reg):
        return int(self.codec("get", str(reg)), 16)

    def wait_register(self, reg, value, timeout=20):
        wait_until(f"register {reg} = {value:#x}", lambda: self.register(reg) == value, timeout)

    def start_panel(self, profile):
        self.p.write_profile(profile)
        self.p.start()
        self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s)

    def end_panel(self):
        wait_until("the panel to end", lambda: self.p.exit_status() is not None)
        self.assertEqual(self.p.exit_status(), 0)

    def test_a_refused_start_leaves_the_profiles_bytes_as_they_were(self):
        with open(self.service.config, "w") as out:
            out.write("530\n")  # not 534
        self.service.start()
        self.fill_chip()
        seq = self.on_the_chip(self.p.trace_seq)
        stored = {"DACLeft": "17", "DACRight": "18", "LineLeft": "08", "LineRight": "08"}
        self.start_panel(dict(stored, BasePort="534"))
        self.p.wait_screen("the no-access box", lambda s: NO_ACCESS in s)
        self.p.keys("Enter")
        self.p.wait_screen("the box to close", lambda s: NO_ACCESS not in s)
        self.p.keys("F10")
        self.end_panel()
        saved = self.p.profile()
        registers = ("DACLeft", "DACRight", "ADCLeft", "ADCRight", "AUX1Left", "AUX1Right", "AUX2Left",
                     "AUX2Right", "LineLeft", "LineRight", "Mono", "Loopback")
        self.assertEqual({k: int(v, 16) for k, v in saved.items() if k in registers},
                         {k: int(v, 16) for k, v in stored.items()})
        self.assertEqual(register_accesses(self.on_the_chip(self.p.trace_after, seq)), [], "nothing reached the chip")

    def test_the_panel_carries_on_when_the_service_comes_back(self):
        self.service.start()
        self.fill_chip()
        self.start_panel({"BasePort": "534", "LockRate": "1", "DACLock": "1"})
        self.codec("poke", "6", "0x05")
        self.wait_register(6, CODEC[6])

        self.p.focus("DAC left level")
        self.p.keys("Down", "Down")
        self.wait_register(6, CODEC[6] + 1)
        self.service.stop()
        self.p.wait_screen("the no-access box", lambda s: NO_ACCESS in s)
        self.p.keys("Enter")
        self.p.wait_screen("the box to close", lambda s: NO_ACCESS not in s)
        self.p.keys("Down", "Down")  # meanwhile: only the panel's copy has it
        self.service.start()
        self.wait_register(6, CODEC[6] + 2, BACK_WITHIN)
        self.codec("poke", "6", "0x05")
        self.wait_register(6, CODEC[6] + 2, BACK_WITHIN)

        self.p.keys("F10")
        self.end_panel()
        self.assertEqual(self.p.profile()["DACLeft"], format(CODEC[6] + 2, "x"))

    def test_f10_closes_while_the_service_is_frozen(self):
        self.service.start()
        self.fill_chip()
        self.start_panel({"BasePort": "534", "LockRate": "1", "DACLock": "1"})
        self.service.freeze()
        self.p.keys("F10")
        self.end_panel()
        self.assertEqual(self.p.profile()["DACLeft"], format(CODEC[6], "x"))


    def test_one_f10_closes_while_the_lock_waits_on_a_frozen_service(self):
        self.service.start()
        self.fill_chip()
        self.start_panel({"BasePort": "534", "LockRate": "1", "DACLock": "1"})
        self.service.freeze()
        self.p.wait_screen("the no-access box", lambda s: NO_ACCESS in s)  # the lock's request timed out
        self.p.keys("F10")
        wait_until("the panel to end on one F10", lambda: self.p.exit_status() is not None, 3)
        self.assertEqual(self.p.exit_status(), 0)

    def test_access_lost_while_idle_comes_back_with_no_key_pressed(self):
        self.service.start()
        self.fill_chip()
        self.start_panel({"BasePort": "534"})  # no lock: nothing rewrites by itself
        self.p.focus("DAC left level")
        self.service.stop()
        # Told with no key pressed: the follower sees the service's end.
        self.p.wait_screen("the no-access box", lambda s: NO_ACCESS in s)
        self.p.keys("Enter")
        self.p.wait_screen("the box to close", lambda s: NO_ACCESS not in s)
        self.p.keys("End")  # not answered: only the panel's copy has it
        self.service.start()
        self.wait_register(6, 0x3F | (CODEC[6] & 0x80), BACK_WITHIN)  # no key pressed since
        self.p.keys("F10")
        self.end_panel()

if __name__ == "__main__":
    TARVIK_TEXT, CODEC_TOOL, PORTD = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
