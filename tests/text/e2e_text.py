"""End to end on a terminal: build/tarvik-text in tmux, typed at with
send-keys and read with capture-pane, the codec through the virtual codec's
trace and the profile file on disk."""

import os
import pty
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

    def start(self, cols=80, rows=24, stderr=None):
        """stderr: a file for the panel's stderr, else the terminal it draws on."""
        env = " ".join(f"{k}={shlex.quote(v)}" for k, v in self.env.items()
                       if k.startswith(("XDG_", "TARVIK_", "LANG", "NCURSES", "ALSA_")))
        redirect = f" 2>{shlex.quote(stderr)}" if stderr else ""
        command = (f"env {env} {shlex.quote(self.tarvik_text)}{redirect}; echo $? > {shlex.quote(self.status)}; "
                   "sleep 600")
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

    @staticmethod
    def status_row(rows):
        """The row under the window's frame."""
        return max(i for i, row in enumerate(rows) if row.startswith("└")) + 1

    def status_line(self):
        """The focused control's name and value, or the last line written to stderr."""
        rows = self.screen().splitlines()
        row = self.status_row(rows)
        return rows[row].strip() if row < len(rows) else ""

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

    def test_the_focus_passing_and_a_list_opened_write_nothing(self):
        """I6 = 0x55 holds bit 6, which no control shows: a byte built from the strip would clear it."""
        self.p.codec("set", "6", "0x55")
        self.p.write_profile({"BasePort": "534"})
        seq = self.p.trace_seq()
        self.p.start()
        self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s)
        wait_until("the start-up's twelve reads and twelve writes",
                   lambda: len(register_accesses(self.p.trace_after(seq))) == 24)
        seq = self.p.trace_seq()
        self.p.focus("DAC left level")
        names = [self.p.status_line()]

        def window():  # the window's text, without the status line
            rows = self.p.screen().splitlines()
            return rows[:self.p.status_row(rows)]
        unfocused = window()
        while True:  # once round, onto and off every control
            before = self.p.look()
            self.p.keys("Tab")
            wait_until("the focus to move", lambda: self.p.look() != before)
            if self.p.status_line() == names[0]:
                break
            names.append(self.p.status_line())
            self.assertEqual(window(), unfocused, f"the focus on {names[-1]} changes only the colours")
        self.assertGreater(len(names), 20)
        self.p.focus("ADC left source")
        self.p.keys("Space")
        self.p.wait_screen("the list open", lambda s: "Mic" in s)
        self.p.keys("Escape")
        self.p.wait_screen("the list closed", lambda s: "Mic" not in s)
        self.assertEqual(register_accesses(self.p.trace_after(seq)), [])
        self.assertEqual(self.register(6), 0x55)

    def test_a_change_another_program_makes_is_shown_and_a_step_keeps_it(self):
        self.p.write_profile({"BasePort": "534"})
        self.p.start()
        self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s)
        self.p.focus("AUX1 left level")
        wait_until("the level shown", lambda: self.p.status_line() == "AUX1 left level  0.0 dB")

        # Another program mutes AUX1 left; the panel shows it with no key
        # pressed and writes nothing back.
        seq = self.p.trace_seq()
        self.p.codec("set", "2", "0x88")
        wait_until("the mute shown", lambda: self.p.status_line() == "AUX1 left level  0.0 dB, muted")
        self.assertEqual([a for a in register_accesses(self.p.trace_after(seq)) if a[0] == "out"],
                         [("out", 2, 0x88)], "only the other program's write")

        # One step down builds from the byte shown: the channel stays muted.
        self.p.keys("Down")
        wait_until("the step written", lambda: self.register(2) == 0x89)
        self.assertNotIn(("out", 2, 0x09), register_accesses(self.p.trace_after(seq)))

        # A level set elsewhere is shown and read out likewise.
        self.p.codec("set", "2", "0x1f")
        wait_until("the level shown", lambda: self.p.status_line() == "AUX1 left level  −34.5 dB")
        self.p.keys("F10")
        wait_until("the panel to end", lambda: self.p.exit_status() is not None)
        self.assertEqual(self.p.profile()["AUX1Left"], "1f")

    @unittest.skipUnless(os.environ.get("TARVIK_TEST_SLAVE_PLUGIN"), "needs the test control plugin")
    def test_a_control_plugin_that_blocks_neither_freezes_the_panel_nor_its_close(self):
        config = os.path.join(self.p.root, "asound.conf")
        with open(config, "w") as out:
            out.write("ctl.tarvik { type tarvik_virtual }\n"
                      f'ctl_type.tarvik_test_slave {{ lib "{os.environ["TARVIK_TEST_SLAVE_PLUGIN"]}" }}\n'
                      'ctl.slow { type tarvik_test_slave slave "tarvik" delay 2000 }\n')
        self.p.env.update(TARVIK_PORTS="alsa", TARVIK_ALSA_CONTROL="slow", ALSA_CONFIG_PATH=config,
                          ALSA_PLUGIN_DIR=os.environ["TARVIK_TEST_ALSA_PLUGIN_DIR"])
        self.p.write_profile({"BasePort": "534", "LockRate": "1", "DACLock": "1"})
        self.p.start()
        self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s and "F10 Close" in s)
        self.p.wait_screen("the no-access box", lambda s: "No access to the codec's I/O ports." in s)
        self.p.keys("F10")
        wait_until("the panel to end on one F10", lambda: self.p.exit_status() is not None, 3)
        self.assertEqual(self.p.exit_status(), 0)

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
        os.kill(self.panel_pid(), 15)
        wait_until("the panel to end", lambda: self.p.exit_status() is not None)
        self.assertEqual(self.p.exit_status(), 0)
        self.assertEqual(self.p.profile()["DACLeft"], format(CODEC[6], "x"))

    def test_a_name_with_control_characters_keeps_every_frame(self):
        # As the profile stores it: quoted, with escapes.
        self.p.write_profile({"BasePort": "534", "MonoName": '"A\\nB\\tC\\rD\\x7f\\x08E"'})
        self.p.start()
        rows = self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s and s).splitlines()
        window = rows[:self.p.status_row(rows)]
        self.assertTrue(any("A\\nB\\x09C" in row for row in window), "\n".join(window))
        self.assertEqual({len(row.rstrip()) for row in window if row.strip()}, {79}, "\n".join(window))
        self.assertTrue(all(row.startswith(("┌", "│", "└")) for row in window if row.strip()), "\n".join(window))

    def test_a_virtual_session_keeps_a_profile_of_its_own(self):
        real = os.path.join(self.p.config, "tarvik", "tarvik.ini")
        self.p.write_profile({"BasePort": "534"})  # the virtual session's own, beside the real one
        self.assertEqual(os.path.dirname(self.p.profile_path), os.path.dirname(real))
        with open(real, "w") as f:
            f.write("[Tarvik]\nBasePort=e80\nRestoreState=1\nDACLeft=3f\nLockRate=5\n")
        with open(real, "rb") as f:
            before = f.read()
        seq = self.p.trace_seq()
        self.p.start()
        self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s)
        accesses = wait_until("the start-up's reads and writes at 534",
                              lambda: (lambda a: a if len(a) >= 24 else None)(
                                  register_accesses(self.p.trace_after(seq))))
        self.assertEqual(accesses[0], ("in", READ_ORDER[0], CODEC[READ_ORDER[0]]), "read, not restored from the real one")
        # One panel at a time, whatever the backend.
        real_hardware = dict(self.p.env, TARVIK_PORTS="hardware", TARVIK_PORTD_SOCKET="/nonexistent")
        second = subprocess.run([TARVIK_TEXT], env=real_hardware, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL)
        self.assertEqual((second.returncode, second.stderr), (1, "tarvik: already running\n"))

        self.p.keys("F10")
        wait_until("the panel to end", lambda: self.p.exit_status() is not None)
        self.assertEqual(self.p.exit_status(), 0)
        with open(real, "rb") as f:
            self.assertEqual(f.read(), before, "the real profile is untouched")
        self.assertEqual(self.p.profile()["DACLeft"], format(CODEC[6], "x"), "the session saved into its own")

    def unreadable_profile(self):
        """A profile that is a folder: one stderr line at start, one more at the close's save."""
        os.makedirs(self.p.profile_path)
        return "tarvik: cannot read " + self.p.profile_path

    def panel_pid(self):
        pid = self.p.tmux("list-panes", "-F", "#{pane_pid}").strip()
        children = subprocess.run(["pgrep", "-P", pid, "-x", "tarvik-text"], capture_output=True, text=True)
        return int(children.stdout.split()[0])

    def test_a_stderr_line_shows_on_the_status_line_and_again_after_the_close(self):
        line = self.unreadable_profile()
        self.p.start()
        self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s)
        wait_until("the line on the status line", lambda: self.p.status_line().startswith(line[:60]))
        rows = self.p.screen().splitlines()
        self.assertEqual([row for row in rows if "tarvik:" in row], [rows[self.p.status_row(rows)]],
                         "on the status line only, not over the windows")
        self.p.keys("Tab")
        wait_until("the status line to name the control again", lambda: self.p.status_line() == "Exit")

        self.p.keys("F10")
        wait_until("the panel to end", lambda: self.p.exit_status() is not None)
        self.assertEqual(self.p.exit_status(), 0)
        after = self.p.screen()  # the terminal as the panel left it, its screen restored
        self.assertNotIn("F10 Close", after)
        self.assertIn(line, after.replace("\n", ""))
        self.assertIn("tarvik: settings not saved", after)

    def test_the_lines_outlive_a_panel_that_is_killed(self):
        line = self.unreadable_profile()
        stderr = os.path.join(self.p.root, "stderr")
        self.p.start(stderr=stderr)
        self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s)
        wait_until("the line on the status line", lambda: self.p.status_line().startswith(line[:60]))
        self.assertEqual(os.path.getsize(stderr), 0, "kept while the screen is up")
        os.kill(self.panel_pid(), 9)
        wait_until("the panel to end", lambda: self.p.exit_status() is not None)
        self.assertEqual(wait_until("the kept lines", lambda: open(stderr).read()).splitlines()[0],
                         line + ": not a regular file; the profile reads as empty")

    def relay_of(self, panel):
        with open(f"/proc/{panel}/task/{panel}/children") as f:
            children = [int(pid) for pid in f.read().split()]
        return children[0] if len(children) == 1 else None

    def write_stderr_of(self, panel, text):
        """Writes into the panel's own stderr, as its threads do, but waiting where the pipe is full."""
        with open(f"/proc/{panel}/fd/2", "w") as f:
            f.write(text)

    def close_and_read(self, stderr):
        self.p.keys("F10")
        wait_until("the panel to end", lambda: self.p.exit_status() is not None)
        self.assertEqual(self.p.exit_status(), 0)
        with open(stderr) as f:
            return f.read()

    def test_a_relay_killed_on_its_own_is_reaped_and_its_lines_kept(self):
        line = self.unreadable_profile()
        stderr = os.path.join(self.p.root, "stderr")
        self.p.start(stderr=stderr)
        self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s)
        wait_until("the line on the status line", lambda: self.p.status_line().startswith(line[:60]))
        panel = self.panel_pid()
        relay = wait_until("the relay", lambda: self.relay_of(panel))
        os.kill(relay, 9)
        wait_until("the killed relay to be reaped", lambda: not os.path.exists(f"/proc/{relay}"))
        successor = wait_until("another relay", lambda: self.relay_of(panel))
        self.assertNotEqual(successor, relay)
        self.write_stderr_of(panel, "tarvik: after the kill\n")
        wait_until("the new line on the status line", lambda: "tarvik: after the kill" in self.p.status_line())
        self.assertEqual(os.path.getsize(stderr), 0, "still kept while the screen is up")
        lines = self.close_and_read(stderr).splitlines()
        self.assertEqual(lines[0], line + ": not a regular file; the profile reads as empty")
        self.assertIn("tarvik: after the kill", lines)

    def test_a_flood_keeps_the_last_lines_with_the_note_on_a_line_of_its_own(self):
        stderr = os.path.join(self.p.root, "stderr")
        self.p.start(stderr=stderr)
        self.p.wait_screen("the main window", lambda s: "Tarvik v.1.00" in s)
        panel = self.panel_pid()
        wait_until("the relay", lambda: self.relay_of(panel))
        lines = [f"tarvik: flood line {n:06d} " + "x" * 80 for n in range(5 * 1024 * 1024 // 100)]
        self.write_stderr_of(panel, "".join(text + "\n" for text in lines))  # blocking: as the relay reads
        kept = self.close_and_read(stderr).splitlines()
        self.assertEqual(kept[0], "tarvik: more was written to stderr than the text panel keeps; its last lines follow")
        self.assertEqual(kept[-1], lines[-1])
        self.assertTrue(set(kept[1:]) <= set(lines), "whole lines only")
        self.assertEqual(kept[1:], lines[-len(kept) + 1:], "the last ones, in order")
        self.assertGreater(sum(len(text) + 1 for text in kept[1:]), 60 * 1024)


class TerminalRefusals(unittest.TestCase):
    """A terminal the panel cannot draw on is refused with one line and exit 1, before anything is drawn."""

    def run_on_pty(self, term, on_a_terminal=True):
        workspace = Workspace(CODEC_TOOL)
        self.addCleanup(workspace.close)
        env = dict(workspace.env)
        env.pop("TERM", None)
        if term is not None:
            env["TERM"] = term
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        stdin = slave if on_a_terminal else subprocess.DEVNULL
        try:
            panel = subprocess.run([TARVIK_TEXT], stdin=stdin, stdout=slave, stderr=subprocess.PIPE, env=env,
                                   timeout=20)
        finally:
            os.close(slave)
        os.set_blocking(master, False)
        try:
            drawn = os.read(master, 4096)
        except OSError:  # nothing to read: EAGAIN, or EIO once the other side is closed
            drawn = b""
        return panel.returncode, panel.stderr.decode(), drawn

    def test_terminals_that_cannot_show_the_panel(self):
        cases = [
            ("dumb", True, "tarvik: cannot use the terminal type dumb: it cannot place the cursor\n"),
            ("no-such-terminal", True, "tarvik: cannot use the terminal type no-such-terminal\n"),
            ("x\x1b]0;PWNED\x07", True, "tarvik: cannot use the terminal type x\\x1b]0;PWNED\\x07\n"),
            (None, True, "tarvik: cannot use the terminal type (TERM is not set)\n"),
            ("xterm-256color", False, "tarvik: the text panel needs a terminal\n"),
        ]
        for term, on_a_terminal, line in cases:
            with self.subTest(term=term):
                status, err, drawn = self.run_on_pty(term, on_a_terminal)
                self.assertEqual((status, err), (1, line))
                self.assertEqual(drawn, b"", "nothing is drawn")


if __name__ == "__main__":
    # build/tarvik-text, build/tarvik-codec, and build/tarvik where it is built.
    TARVIK_TEXT, CODEC_TOOL = sys.argv[1], sys.argv[2]
    TARVIK = sys.argv[3] if len(sys.argv) > 3 else None
    unittest.main(argv=sys.argv[:1], verbosity=2)
