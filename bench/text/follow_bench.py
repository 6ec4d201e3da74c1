"""How soon the text panel shows a change another program made, beside how
soon it shows one of its own.

build/tarvik-text runs on a pseudo-terminal of 80 x 24 that the bench reads as
a terminal would (pyte), on a scratch virtual codec, with the Line left
slider focused (bench/panel_steps.py). Interleaved, SAMPLES times each:
"elsewhere", tarvik-codec sets I18 to a new level, and the latency runs from
that write (its time in the chip's trace, CLOCK_MONOTONIC) to the moment the
status line shows the new level; "own key", a Down or Up key, from its write
to the terminal to the status line showing the level it set. Every thread of
the panel takes part: the follower's wake on the chip's change count, its
post, the window thread's read and redraw. min / median / max of each, and
the one median over the other, in the lines bench/report.py reads
(bench/README.md).
usage: follow_bench.py BUILD_DIR"""

import os
import select
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import figures  # noqa: E402
from panel_steps import TextPanel, data_writes  # noqa: E402

SAMPLES = int(os.environ.get("SAMPLES", "40"))
LINE_LEFT = 18
TIMEOUT_NS = 5_000_000_000


def shown_at(panel, text):
    """CLOCK_MONOTONIC ns at which the status line first shows `text`."""
    deadline = time.clock_gettime_ns(time.CLOCK_MONOTONIC) + TIMEOUT_NS
    while True:
        if select.select([panel.terminal], [], [], 0.0005)[0]:
            panel.stream.feed(os.read(panel.terminal, 65536))
            now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            if panel.status().endswith(text):
                return now
        elif time.clock_gettime_ns(time.CLOCK_MONOTONIC) > deadline:
            raise RuntimeError(f"the status line never showed {text!r}: {panel.status()!r}")


def level_text(level):
    """The Line level's text as the status line shows it: 1.5 dB steps from +12 dB at 0."""
    tenths = 120 - 15 * level
    sign = "+" if tenths > 0 else "\u2212" if tenths < 0 else ""
    return f"{sign}{abs(tenths) // 10}.{abs(tenths) % 10} dB"


def elsewhere(panel, level):
    seq = panel.space.trace_seq()
    panel.space.codec("set", str(LINE_LEFT), hex(level))
    shown = shown_at(panel, "level  " + level_text(level))
    written = [t for _, t, reg in data_writes(panel.space, seq) if reg == LINE_LEFT][0]
    return (shown - written) / 1e6


def own_key(panel, key, level):
    sent = panel.press(key)
    return (shown_at(panel, "level  " + level_text(level)) - sent) / 1e6


def main():
    build = sys.argv[1]
    figures.load("start")
    panel = TextPanel(build)
    try:
        level = int(panel.space.codec("get", str(LINE_LEFT)), 16) & 0x1F
        follow, keys = [], []
        for i in range(SAMPLES):
            # Another program moves the level by three, then the user one step back or on.
            level = (level + 3) % 28
            follow.append(elsewhere(panel, level))
            key, level = ("Down", level + 1) if i % 2 == 0 else ("Up", level - 1)
            keys.append(own_key(panel, key, level))
    finally:
        panel.close()
    elsewhere_ms = figures.figure("tarvik-text: another program's change to the screen", follow, "ms",
                                  aim="≤ 20")
    key_ms = figures.figure("tarvik-text: its own key to the screen", keys, "ms")
    figures.ratio("latency, another program's change / its own key", elsewhere_ms / key_ms)
    figures.load("end")


if __name__ == "__main__":
    main()
