"""The panel on a Wayland compositor: weston on its X11 backend inside Xvfb.
A maximize, asked for with weston's own key binding (Super+Shift+M), on the
main window, Settings and the message box leaves the panel running, at the
maximized size with its layout centred; the stored window position is left
as it was. The panel's Wayland traffic (WAYLAND_DEBUG) shows what it was told
and what it answered."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

import display_tools

display_tools.require("Xvfb", "weston", "xdotool", modules=("Xlib",))
QT_WAYLAND = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so"
if not os.path.exists(QT_WAYLAND):
    print("SKIP: needs qt6-wayland")
    sys.exit(display_tools.SKIP_CODE)
from Xlib import display as xdisplay  # noqa: E402
from workspace import TIMEOUT, Workspace, wait_until  # noqa: E402

OUTPUT = (1000, 740)  # weston's output, in its X11 window at the top-left of the screen
STORED_POSITION = "100 120 632 299"


class WestonSession(Workspace):
    def __init__(self, tarvik, codec_tool):
        super().__init__(codec_tool)
        self.tarvik = tarvik
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.x_name = ":" + f.readline().strip()
        self.x = xdisplay.Display(self.x_name)
        socket = "tarvik-weston"
        self.weston = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", f"--width={OUTPUT[0]}", f"--height={OUTPUT[1]}",
             "--socket=" + socket, "--idle-time=0", "--log=" + os.path.join(self.root, "weston.log")],
            env=dict(self.env, DISPLAY=self.x_name), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("weston's socket", lambda: os.path.exists(os.path.join(self.runtime, socket)))
        # The panel sees only the compositor: no X display to fall back on.
        self.env.pop("DISPLAY", None)
        self.env.update(WAYLAND_DISPLAY=socket, QT_QPA_PLATFORM="wayland", WAYLAND_DEBUG="client")
        self.traffic = os.path.join(self.root, "wayland.log")
        self.panel = None

    def close(self):
        if self.panel and self.panel.poll() is None:
            self.panel.kill()
            self.panel.wait()
        self.x.close()
        for process in (self.weston, self.xvfb):
            process.terminate()
            try:
                process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        super().close()

    def start_panel(self):
        with open(self.traffic, "w") as err:
            self.panel = subprocess.Popen([self.tarvik], env=self.env, stdout=subprocess.DEVNULL, stderr=err)
        return self.panel

    def read_traffic(self):
        with open(self.traffic, errors="replace") as f:
            return f.read()

    def toplevel(self, title):
        """The xdg_surface and xdg_toplevel ids of the panel's window with this title."""
        def find():
            traffic = self.read_traffic()
            titled = re.findall(r"xdg_toplevel@(\d+)\.set_title\(\"" + re.escape(title) + r"\"\)", traffic)
            if not titled:
                return None
            for surface, top in re.findall(r"xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\)", traffic):
                if top == titled[-1]:
                    return surface, top
            return None
        return wait_until("the window " + title, find)

    def maximize(self, title):
        """Weston's maximize binding on the focused window, until the window is
        configured maximized; returns the size it was given and the geometry
        the panel answered with."""
        surface, top = self.toplevel(title)
        configured = re.compile(r"xdg_toplevel@" + top + r"\.configure\((\d+), (\d+), array\[\d+\]\)")
        answered = re.compile(r"-> xdg_surface@" + surface + r"\.set_window_geometry\(\d+, \d+, (\d+), (\d+)\)")
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            subprocess.run(["xdotool", "mousemove", "500", "400", "key", "super+shift+m"],
                           env=dict(self.env, DISPLAY=self.x_name), check=True)
            try:
                # The size a maximize gives, then the panel's answer to it.
                def answer():
                    traffic = self.read_traffic()
                    sizes = [(int(w), int(h), m.end()) for m in configured.finditer(traffic)
                             for w, h in [m.groups()] if int(w) > 0]
                    if not sizes:
                        return None
                    width, height, at = sizes[-1]
                    geometry = answered.findall(traffic[at:])
                    return ((width, height), (int(geometry[0][0]), int(geometry[0][1]))) if geometry else None
                return wait_until("the maximized configure of " + title, answer, timeout=3)
            except AssertionError:
                continue  # the window had no keyboard focus yet
        raise AssertionError("no maximize reached " + title)

    def screenshot_maximized(self, name):
        """A screenshot once the maximized window is drawn: its background down
        the output's left edge, where the wallpaper was. Printed for a person."""
        path = os.path.join(os.getcwd(), name + ".png")

        def covered():
            rows = display_tools.screenshot(self.x, path)
            return rows if len({rows[y][0:3] for y in range(120, OUTPUT[1] - 40, 8)}) == 1 else None
        rows = wait_until("the maximized window drawn over the wallpaper", covered)
        print("screenshot:", path)
        return rows


def drawn_columns(rows, top, bottom):
    """The first and last column of weston's output, between two rows, whose
    pixels differ from the window's background at the output's left edge."""
    background = rows[top][0:3]
    left, right = OUTPUT[0], -1
    for y in range(top, bottom, 4):
        row = rows[y]
        for x in range(0, OUTPUT[0]):
            if row[3 * x:3 * x + 3] != background:
                left, right = min(left, x), max(right, x)
    return left, right


class WaylandEndToEnd(unittest.TestCase):
    def setUp(self):
        self.s = WestonSession(TARVIK, CODEC_TOOL)
        self.addCleanup(self.s.close)
        self.s.codec("reset")

    def end_with_signal(self):
        """A termination signal closes the panel as Exit does."""
        self.assertIsNone(self.s.panel.poll(), self.s.read_traffic()[-2000:])
        self.s.panel.send_signal(signal.SIGTERM)
        self.assertEqual(self.s.panel.wait(timeout=TIMEOUT), 0, self.s.read_traffic()[-2000:])

    def test_the_main_window_takes_the_maximized_size_and_keeps_the_stored_position(self):
        self.s.write_profile({"BasePort": "534", "WindowPos": STORED_POSITION})
        self.s.start_panel()
        size, answered = self.s.maximize("Tarvik v.1.00")
        self.assertEqual(answered, size, "the window geometry is the maximized size")
        # Drawn with the layout in the middle.
        rows = self.s.screenshot_maximized("e2e_wayland-main")
        left, right = drawn_columns(rows, 120, OUTPUT[1] - 40)
        self.assertGreater(left, 20, "room left of the layout")
        self.assertLessEqual(abs(left - (OUTPUT[0] - 1 - right)), 6, f"centred: columns {left} to {right}")
        self.end_with_signal()
        saved = self.s.profile()
        self.assertEqual(saved["WindowPos"], STORED_POSITION)
        self.assertIn("DACLeft", saved, "the mixer state saved as on Exit")

    def test_settings_and_the_message_box_survive_a_maximize(self):
        cases = [  # name, profile, keys that bring the window up, its title
            ("Settings", {}, ("Return",), "Settings"),
            ("message box", {"BasePort": "FFFF"}, (), "Error !"),
        ]
        for name, profile, keys, title in cases:
            with self.subTest(name):
                self.s.write_profile(profile)
                self.s.start_panel()
                self.s.toplevel("Tarvik v.1.00")
                if keys:
                    # The first start's focus is on Settings.
                    self.s.maximize("Tarvik v.1.00")
                    subprocess.run(["xdotool", "key", *keys], env=dict(self.s.env, DISPLAY=self.s.x_name), check=True)
                size, answered = self.s.maximize(title)
                self.assertEqual(answered, size)
                self.s.screenshot_maximized("e2e_wayland-" + name.replace(" ", "-"))
                self.end_with_signal()
                self.assertNotIn("WindowPos", self.s.profile())


if __name__ == "__main__":
    TARVIK, CODEC_TOOL = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
