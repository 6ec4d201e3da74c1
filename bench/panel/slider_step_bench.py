"""A slider step as a user makes it: a key press on the focused Line left
slider (Both set) under Xvfb, through the panel's handling and both sides'
port writes to the repaint. Two builds side by side, interleaved in one run:
the CPU time the panel process spends per step (all its threads, from
/proc/PID/task/*/schedstat, until it is idle again) and the latency from the
key's injection to the partner's data write in the virtual codec's trace,
and from the first side's data write to the partner's.

usage: slider_step_bench.py NAME=BUILD_DIR [NAME=BUILD_DIR ...]
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "app"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from process_stats import cpu_ns  # noqa: E402
from tarvik_session import Session, wait_until  # noqa: E402
from Xlib import X, XK  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "7"))
STEPS = int(os.environ.get("STEPS", "300"))
BASE = 0x534
LINE_LEFT, LINE_RIGHT = 18, 19


def wait_idle(pid):
    """Until the process has used no CPU for 100 ms: the last repaint is done."""
    last = cpu_ns(pid)
    quiet_since = time.monotonic()
    while time.monotonic() - quiet_since < 0.1:
        time.sleep(0.02)
        now = cpu_ns(pid)
        if now != last:
            last, quiet_since = now, time.monotonic()
    return last


def data_writes(s, after):
    """(seq, t_ns, register) of each register write after sequence 'after'."""
    writes, index = [], None
    for line in s.codec("trace", "--after", str(after)).splitlines():
        seq, t, _pid, _tid, direction, port, value = line.split()
        if direction == "out" and int(port, 16) == BASE:
            index = int(value, 16)
        elif direction == "out" and int(port, 16) == BASE + 1:
            writes.append((int(seq), int(t), index))
    return writes


def one_round(build):
    s = Session(os.path.join(build, "tarvik"), os.path.join(build, "tarvik-codec"))
    try:
        s.codec("reset")
        s.write_profile({"BasePort": "534", "LineBoth": "1"})
        panel = s.start_panel()
        window = s.find_window("Tarvik v.1.00")
        wait_until("the start-up writes", lambda: len(data_writes(s, 0)) >= 12)
        width, height = s.geometry(window)
        s.focus(window)
        # Click the Line left on box twice (it keeps its state), then Tab to the slider.
        for _ in range(2):
            s.click(window, round(58.5 / 316 * width), round(height - 114 / 133 * height))
        s.keys("Tab", "Tab", "Tab")
        keys = {name: s.x.keysym_to_keycode(XK.string_to_keysym(name)) for name in ("Down", "Up")}
        seq = s.trace_seq()

        def press(name):
            sent = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            xtest.fake_input(s.x, X.KeyPress, keys[name])
            xtest.fake_input(s.x, X.KeyRelease, keys[name])
            s.x.sync()
            return sent

        press("Down")  # the first step shows the slider focused and warms its paths
        wait_until("the first step", lambda: len(data_writes(s, seq)) >= 2)
        seq = s.trace_seq()
        start = wait_idle(panel.pid)
        latencies, gaps = [], []
        for i in range(STEPS):
            sent = press("Down" if (i // 15) % 2 == 0 else "Up")
            writes = wait_until("both sides written", lambda: (lambda w: w if len(w) >= 2 else None)(data_writes(s, seq)))
            assert [w[2] for w in writes] == [LINE_LEFT, LINE_RIGHT], writes
            latencies.append((writes[1][1] - sent) / 1e3)
            gaps.append((writes[1][1] - writes[0][1]) / 1e3)
            seq = writes[-1][0]
        used = wait_idle(panel.pid) - start
        panel.kill()
        return used / STEPS / 1e3, statistics.median(latencies), statistics.median(gaps)
    finally:
        s.close()


def main():
    builds = [arg.split("=", 1) for arg in sys.argv[1:]]
    results = {name: [] for name, _ in builds}
    for _ in range(ROUNDS):  # interleaved, so every build sees the same machine
        for name, build in builds:
            results[name].append(one_round(build))
    print(f"slider step under Xvfb, Line left with Both, {STEPS} steps x {ROUNDS} rounds (median of rounds):")
    first = None
    for name, runs in results.items():
        cpu = statistics.median(r[0] for r in runs)
        latency = statistics.median(r[1] for r in runs)
        gap = statistics.median(r[2] for r in runs)
        ratio = "" if first is None else f"   ratio CPU {cpu / first:.3f}"
        first = cpu if first is None else first
        print(f"  {name:8s} CPU {cpu:6.1f} us per step   key to partner write {latency:6.1f} us   "
              f"side to partner write {gap:5.1f} us{ratio}")


if __name__ == "__main__":
    main()
