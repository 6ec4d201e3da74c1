"""A slider step as a user makes it, in either panel: a key on the focused
Line left slider with Line's Both set, Down and Up in runs of 15, each one
waited for in the virtual codec's trace (both sides written).

The graphical panel runs under its own Xvfb, its keys injected with XTest;
the text panel on a pseudo-terminal of 80 x 24 that the bench reads as a
terminal would (pyte). A round reports, per step: the panel process's CPU
(every thread, /proc/PID/task/*/schedstat, from idle before the first step
to idle after the last, so every repaint is in it), the X server's CPU over
the same span (graphical only), the latency from the key to the partner's
data write and from the first side's write to the partner's; then the close
request (the window manager's, or F10) to the process's end, in ms."""

import os
import pty
import select
import statistics
import struct
import sys
import termios
import fcntl
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
sys.path.insert(0, HERE)
from process_stats import cpu_ns  # noqa: E402
from workspace import Workspace, wait_until  # noqa: E402

STEPS = int(os.environ.get("STEPS", "300"))
BASE = 0x534
LINE_LEFT, LINE_RIGHT = 18, 19
PROFILE = {"BasePort": "534", "LineBoth": "1"}


def write_profiles(space):
    """Builds from before the virtual codec had a profile of its own read tarvik.ini."""
    space.write_profile(PROFILE)
    with open(os.path.join(os.path.dirname(space.profile_path), "tarvik.ini"), "w") as f:
        f.write("[Tarvik]\n" + "".join(f"{k}={v}\n" for k, v in PROFILE.items()))


def data_writes(space, after):
    """(seq, t_ns, register) of each register write after sequence `after`."""
    writes, index = [], None
    for line in space.codec("trace", "--after", str(after)).splitlines():
        seq, t, _pid, _tid, direction, port, value = line.split()
        if direction == "out" and int(port, 16) == BASE:
            index = int(value, 16)
        elif direction == "out" and int(port, 16) == BASE + 1:
            writes.append((int(seq), int(t), index))
    return writes


def both_written(space, after):
    writes = data_writes(space, after)
    return writes if len(writes) >= 2 else None


def wait_idle(pids, drain=lambda: None):
    """Until none of the processes has used CPU for 100 ms; their CPU ns then."""
    last = [cpu_ns(pid) for pid in pids]
    quiet_since = time.monotonic()
    while time.monotonic() - quiet_since < 0.1:
        drain()
        time.sleep(0.02)
        now = [cpu_ns(pid) for pid in pids]
        if now != last:
            last, quiet_since = now, time.monotonic()
    return last


class GraphicalPanel:
    """build/tarvik under an Xvfb of its own."""

    def __init__(self, build):
        from tarvik_session import Session
        from Xlib import XK
        self.space = Session(os.path.join(build, "tarvik"), os.path.join(build, "tarvik-codec"))
        s = self.space
        s.codec("reset")
        write_profiles(s)
        self.process = s.start_panel()
        self.window = s.find_window("Tarvik v.1.00")
        wait_until("the start-up writes", lambda: len(data_writes(s, 0)) >= 12)
        width, height = s.geometry(self.window)
        s.focus(self.window)
        # Click the Line left on box twice (it keeps its state), then Tab to the slider.
        for _ in range(2):
            s.click(self.window, round(58.5 / 316 * width), round(height - 114 / 133 * height))
        s.keys("Tab", "Tab", "Tab")
        self.keycodes = {name: s.x.keysym_to_keycode(XK.string_to_keysym(name)) for name in ("Down", "Up")}
        self.pids = [self.process.pid, s.xvfb.pid]

    def press(self, name):
        from Xlib import X
        from Xlib.ext import xtest
        x = self.space.x
        sent = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        xtest.fake_input(x, X.KeyPress, self.keycodes[name])
        xtest.fake_input(x, X.KeyRelease, self.keycodes[name])
        x.sync()
        return sent

    def drain(self):
        pass

    def close(self):
        """The window manager's close request to the process's end, in ms."""
        start = time.monotonic()
        self.space.request_close(self.window)
        self.process.wait(timeout=20)
        elapsed = (time.monotonic() - start) * 1e3
        self.space.close()
        return elapsed


class TextPanel:
    """build/tarvik-text on a pseudo-terminal of 80 x 24."""

    KEYS = {"Down": b"\x1bOB", "Up": b"\x1bOA", "Tab": b"\t", "F10": b"\x1b[21~"}  # xterm, keypad mode

    def __init__(self, build):
        import pyte
        self.space = Workspace(os.path.join(build, "tarvik-codec"))
        s = self.space
        s.env.update(TERM="xterm-256color", LANG="C.UTF-8")
        s.codec("reset")
        write_profiles(s)
        self.screen = pyte.Screen(80, 24)
        self.stream = pyte.ByteStream(self.screen)
        program = os.path.join(build, "tarvik-text")
        pid, self.terminal = pty.fork()
        if pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            os.execve(program, [program], s.env)
        self.pid = pid
        self.pids = [pid]
        wait_until("the first screen", lambda: self.drain() or "F10 Close" in "".join(self.screen.display))
        wait_until("the start-up writes", lambda: len(data_writes(s, 0)) >= 12)
        for _ in range(64):
            if self.status().startswith("Line left level"):
                break
            status = self.status()
            os.write(self.terminal, self.KEYS["Tab"])
            wait_until("the focus to move", lambda: self.drain() or self.status() != status)
        else:
            raise RuntimeError("no Line left level slider to focus")

    def status(self):
        """The line under the window: the focused control and its value."""
        lines = [line.strip() for line in self.screen.display if line.strip()]
        return lines[-1] if lines else ""

    def drain(self):
        while select.select([self.terminal], [], [], 0)[0]:
            try:
                self.stream.feed(os.read(self.terminal, 65536))
            except OSError:  # the panel has ended
                return

    def press(self, name):
        sent = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        os.write(self.terminal, self.KEYS[name])
        return sent

    def close(self):
        """F10 to the process's end, in ms."""
        start = time.monotonic()
        os.write(self.terminal, self.KEYS["F10"])
        while True:
            self.drain()
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() - start > 20:
                raise RuntimeError("tarvik-text did not end after F10")
            time.sleep(0.001)
        elapsed = (time.monotonic() - start) * 1e3
        os.close(self.terminal)
        assert os.waitstatus_to_exitcode(status) == 0, status
        self.space.close()
        return elapsed


def steps(panel):
    """One round: {"cpu": panel µs per step, "server": X server µs per step (or None),
    "latency": median key → partner write µs, "gap": median side → partner write µs, "close": ms}."""
    s = panel.space
    seq = s.trace_seq()
    panel.press("Down")  # the first step shows the slider focused and warms its paths
    wait_until("the first step", lambda: panel.drain() or both_written(s, seq))
    seq = s.trace_seq()
    start = wait_idle(panel.pids, panel.drain)
    latencies, gaps = [], []
    for i in range(STEPS):
        sent = panel.press("Down" if (i // 15) % 2 == 0 else "Up")
        writes = wait_until("both sides written", lambda: panel.drain() or both_written(s, seq))
        assert [w[2] for w in writes] == [LINE_LEFT, LINE_RIGHT], writes
        latencies.append((writes[1][1] - sent) / 1e3)
        gaps.append((writes[1][1] - writes[0][1]) / 1e3)
        seq = writes[-1][0]
    used = [b - a for a, b in zip(start, wait_idle(panel.pids, panel.drain))]
    result = {"cpu": used[0] / STEPS / 1e3, "server": used[1] / STEPS / 1e3 if len(used) > 1 else None,
              "latency": statistics.median(latencies), "gap": statistics.median(gaps)}
    result["close"] = panel.close()
    return result
