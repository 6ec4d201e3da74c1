"""End to end on a terminal: build/tarvik-text in tmux, typed at with
send-keys and read with capture-pane, the codec through the virtual codec's
trace and the profile file on disk."""

import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "app"))
from workspace import CODEC, READ_ORDER, REFRESH_ORDER, Workspace, register_accesses, wait_until  # noqa: E402


class TmuxPanel(Workspace):
    """A private tmux server running the text panel in a terminal of a given size."""

    def __init__(self, tarvik_text, codec_tool):
        super().__init__(codec_tool)
        self.tarvik_text = tarvik_text
        self.socket = os.path.join(self.root, "tmux.sock")
        self.status = os.path.join(self.root, "exit-status")
        self.env.update(LANG="C.UTF-8", TERM="xterm-256color", NCURSES_NO_UTF8_ACS="1")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def start(self, cols=80, rows=24):
        env = " ".join(f"{k}={shlex.quote(v)}" for k, v in self.env.items()
                       if k.startswith(("XDG_", "TARVIK_", "LANG", "NCURSES")))
        command = f"env {env} {shlex.quote(self.tarvik_text)}; echo $? > {shlex.quote(self.status)}; sleep 600"
        self.tmux("-u", "new-session", "-d", "-x", str(cols), "-y", str(rows), command)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        super().close()

    def screen(self):
        return self.tmux("capture-pane", "-p")

    def look(self):
        """The screen with its colours and attributes: where the focus is shows."""
        return self.tmux("capture-pane", "-p", "-e")

    def wait_screen(self, what, check):
        return wait_until(what, lambda: check(self.screen()))

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def resize(self, cols, rows):
        self.tmux("resize-window", "-x", str(cols), "-y", str(rows))

    def exit_status(self):
        if not os.path.exists(self.status):
            return None
        with open(self.status) as f:
            text = f.read().strip()
        return int(text) if text else None

    def status_line(self):
        """The line under the window's frame: the focused control's name and value."""
        rows = self.screen().splitlines()
        bottom = max(i for i, row in enumerate(rows) if row.startswith("└"))
        return rows[bottom + 1].strip() if bottom + 1 < len(rows) else ""

    def focus(self, name):
        """Tabs until the status line names the control; at most one round."""
        for _ in range(64):
            if self.status_line().startswith(name):
                return
            before = self.look()
            self.keys("Tab")
            wait_until("the focus to move", lambda: self.look() != before)
        raise AssertionError("no control named " + name)


class TextPanelEndToEnd(unittest.TestCase):
    def setUp(self):
        self.p = TmuxPanel(TARVIK_TEXT, CODEC_TOOL)
        self.addCleanup(self.p.close)
        self.p.codec("reset")
        for reg, value in CODEC.items():
            self.p.codec("set", str(reg), hex(value))

    def register(self, reg):
        return int(self.p.codec("get", str(reg)), 16)

    def test_first_start_settings_strips_slider_about_exit(self):
        seq = self.p.trace_seq()
        self.p.start()
        self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s and "F10 Close" in s)

        # With no port yet only Settings, About and Exit take the focus.
        seen = [self.p.wait_screen("a status line", lambda s: self.p.status_line())]
        for _ in range(3):
            self.p.keys("Tab")
            seen.append(wait_until("the focus to move", lambda: (lambda now: now != seen[-1] and now)(
                self.p.status_line())))
        self.assertEqual(seen, ["Settings", "Exit", "About", "Settings"])
        self.assertEqual(register_accesses(self.p.trace_after(seq)), [])

        self.p.keys("Enter")
        self.p.wait_screen("the Settings dialog", lambda s: "Base Port:" in s)
        self.p.keys("534", "Enter")
        self.p.wait_screen("the Settings dialog to close", lambda s: "Base Port:" not in s)
        wait_until("BasePort in the profile", lambda: self.p.profile().get("BasePort") == "534")
        accesses = wait_until("the reads and writes at the new port",
                              lambda: (lambda a: a if len(a) >= 24 else None)(
                                  register_accesses(self.p.trace_after(seq))))
        self.assertEqual(accesses, [("in", r, CODEC[r]) for r in READ_ORDER] +
                         [("out", r, CODEC[r]) for r in REFRESH_ORDER])

        # Both on in the DAC strip, then the left slider two steps down: both registers follow.
        seq = self.p.trace_seq()
        self.p.focus("DAC Both")
        self.p.keys("Space")
        wait_until("Both on", lambda: self.p.status_line() == "DAC Both  on")
        self.p.keys("BTab", "BTab", "Down", "Down")
        level = CODEC[6] + 1  # two slider steps are one register level
        wait_until("both DAC registers", lambda: self.register(6) == level and self.register(7) == level)
        writes = [a for a in register_accesses(self.p.trace_after(seq)) if a[0] == "out"]
        self.assertIn(("out", 6, level), writes)
        self.assertIn(("out", 7, level), writes)

        self.p.focus("About")
        self.p.keys("Enter")
        self.p.wait_screen("the About box", lambda s: "Tarvik is free software" in s)
        self.p.keys("Enter")
        self.p.wait_screen("the About box to close", lambda s: "Tarvik is free software" not in s)

        self.p.focus("Exit")
        self.p.keys("Enter")
        wait_until("the panel to end", lambda: self.p.exit_status() is not None)
        self.assertEqual(self.p.exit_status(), 0)
        saved = self.p.profile()
        self.assertEqual(saved["DACLeft"], format(level, "x"))
        self.assertEqual(saved["DACRight"], format(level, "x"))
        self.assertEqual(saved["DACBoth"], "1")
        self.assertNotIn("WindowPos", saved, "the text panel leaves the window position alone")

    def test_too_small_then_resized_and_the_close_key(self):
        self.p.write_profile({"BasePort": "534", "WindowPos": "10 20 632 300"})
        self.p.start(cols=60, rows=12)
        self.p.wait_screen("the size needed", lambda s: "Tarvik needs a 79x18 terminal (now 60x12)" in s)
        self.assertEqual(len([row for row in self.p.screen().splitlines() if row.strip()]), 1)
        self.p.keys("Tab", "Space", "Down")  # typed unseen: nothing acts
        self.p.resize(80, 24)
        self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s)
        self.p.keys("F10")
        wait_until("the panel to end", lambda: self.p.exit_status() is not None)
        self.assertEqual(self.p.exit_status(), 0)
        saved = self.p.profile()
        self.assertEqual(saved["DACLeft"], format(CODEC[6], "x"))
        self.assertEqual(saved["WindowPos"], "10 20 632 300")

    def test_a_termination_signal_closes_and_one_panel_at_a_time(self):
        self.p.write_profile({"BasePort": "534"})
        self.p.start()
        self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s)
        # One panel of either kind at a time.
        for other in [TARVIK_TEXT] + ([TARVIK] if TARVIK else []):
            second = subprocess.run([other], env=self.p.env, capture_output=True, text=True,
                                    stdin=subprocess.DEVNULL)
            self.assertEqual((second.returncode, second.stderr), (1, "tarvik: already running\n"), other)
        pid = self.p.tmux("list-panes", "-F", "#{pane_pid}").strip()
        children = subprocess.run(["pgrep", "-P", pid, "-x", "tarvik-text"], capture_output=True, text=True)
        os.kill(int(children.stdout.split()[0]), 15)
        wait_until("the panel to end", lambda: self.p.exit_status() is not None)
        self.assertEqual(self.p.exit_status(), 0)
        self.assertEqual(self.p.profile()["DACLeft"], format(CODEC[6], "x"))


if __name__ == "__main__":
    # build/tarvik-text, build/tarvik-codec, and build/tarvik where it is built.
    TARVIK_TEXT, CODEC_TOOL = sys.argv[1], sys.argv[2]
    TARVIK = sys.argv[3] if len(sys.argv) > 3 else None
    unittest.main(argv=sys.argv[:1], verbosity=2)
