"""The text panel beside its yardsticks, in one run.

Start-up: build/tarvik-text and a bare ncurses program that draws one
window, each on a fresh pseudo-terminal of 80 x 24, interleaved; the time
from the spawn to the last line of the first full screen read from the
terminal (the text panel's status line, the bare program's line under its
window), and the peak resident memory then (VmHWM of the program after its
exec, so the forking Python is not counted). The text panel starts with a
profile naming port 534 on the virtual codec, so its first screen shows the
codec's values.

Key step: the same slider step in the text panel and in the graphical panel
under Xvfb (bench/panel_steps.py), interleaved round by round: each panel's
CPU per step, the X server's beside the graphical one, the latency from the
key to the partner's write, and the close.

usage: text_bench.py BUILD_DIR BARE_WINDOW"""

import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import figures  # noqa: E402
from panel_steps import STEPS, GraphicalPanel, TextPanel, steps  # noqa: E402

RUNS = int(os.environ.get("RUNS", "15"))
ROUNDS = int(os.environ.get("ROUNDS", "5"))
# The end of a first screen: the frame's lower edge (its right corner, 'j' in
# the line-drawing set), then the line under it, drawn last.
TEXT_DONE = re.compile(rb"\[ Exit \].*qj.*Settings", re.DOTALL)  # the status line: Settings has the focus
BARE_DONE = re.compile(rb"qj.*bare window ready", re.DOTALL)


def first_screen(argv, env, done):
    """Milliseconds from the spawn to `done` on the terminal, and peak RSS in KiB then."""
    t0 = time.monotonic_ns()
    pid, master = pty.fork()
    if pid == 0:
        os.execve(argv[0], argv, env)
    seen = b""
    while not done.search(seen):
        select.select([master], [], [])
        seen += os.read(master, 65536)
    elapsed = (time.monotonic_ns() - t0) / 1e6
    with open(f"/proc/{pid}/status") as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    os.close(master)
    return elapsed, peak


def start_up(build, bare):
    root = tempfile.mkdtemp(prefix="tarvik-text-bench-")
    os.makedirs(os.path.join(root, "config", "tarvik"))
    os.makedirs(os.path.join(root, "run"), mode=0o700)
    profile = os.path.join(root, "config", "tarvik", "tarvik-virtual.ini")
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", TARVIK_PORTS="virtual", TMPDIR=root,
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_RUNTIME_DIR=os.path.join(root, "run"),
               TARVIK_VIRTUAL_CODEC=os.path.join(root, "run", "codec.state"))
    subprocess.run([os.path.join(build, "tarvik-codec"), "reset"], env=env, check=True)
    text_runs, bare_runs = [], []
    for _ in range(RUNS):  # interleaved, so both see the same machine
        with open(profile, "w") as f:
            f.write("[Tarvik]\nBasePort=534\n")
        bare_runs.append(first_screen([bare], env, BARE_DONE))
        text_runs.append(first_screen([os.path.join(build, "tarvik-text")], env, TEXT_DONE))
    print(f"start-up to the first full screen, {RUNS} interleaved runs (pseudo-terminal 80x24):")
    text_ms = figures.figure("tarvik-text: spawn to its first screen", [r[0] for r in text_runs], "ms")
    bare_ms = figures.figure("bare ncurses window: spawn to its first screen", [r[0] for r in bare_runs], "ms")
    figures.figure("tarvik-text: peak memory then", [r[1] / 1024 for r in text_runs], "MiB", "≤ 8")
    figures.figure("bare ncurses window: peak memory then", [r[1] / 1024 for r in bare_runs], "MiB")
    figures.ratio("start-up, tarvik-text / bare ncurses window", text_ms / bare_ms, "≤ 2")


def key_step(build):
    results = {"text": [], "graphical": []}
    for _ in range(ROUNDS):  # interleaved, so both see the same machine
        results["text"].append(steps(TextPanel(build)))
        results["graphical"].append(steps(GraphicalPanel(build)))
    print(f"a key on the Line left slider with Both, {STEPS} steps x {ROUNDS} rounds:")
    text = figures.figure("tarvik-text: CPU per step", [r["cpu"] for r in results["text"]], "µs")
    panel = figures.figure("tarvik under Xvfb: panel CPU per step", [r["cpu"] for r in results["graphical"]], "µs")
    figures.figure("tarvik under Xvfb: X server CPU per step", [r["server"] for r in results["graphical"]], "µs")
    both = figures.figure("tarvik under Xvfb: panel and X server CPU per step",
                          [r["cpu"] + r["server"] for r in results["graphical"]], "µs")
    for name, label in (("text", "tarvik-text"), ("graphical", "tarvik under Xvfb")):
        figures.figure(f"{label}: key to the partner's write", [r["latency"] for r in results[name]], "µs")
        figures.figure(f"{label}: close request to the end", [r["close"] for r in results[name]], "ms")
    figures.ratio("CPU per step, tarvik-text / tarvik with its X server", text / both, "≤ 0.1")
    figures.ratio("CPU per step, tarvik-text / tarvik's own", text / panel)


def main():
    build, bare = sys.argv[1:3]
    figures.load("start")
    start_up(build, bare)
    key_step(build)
    figures.load("end")


if __name__ == "__main__":
    main()
