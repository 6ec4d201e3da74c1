"""The text panel beside its yardsticks, in one run.

Start-up: build/tarvik-text, a bare ncurses program that draws one window
and nano (a terminal program users know, with no file), each on a fresh
pseudo-terminal of 80 x 24, interleaved; the time from the spawn to the
last line of the first full screen read from the terminal (the text panel's
status line, the bare program's line under its window, nano's last help
line), the process's CPU then (user and system, from its reaping after a
SIGKILL), and the peak resident memory (VmHWM of the program after its
exec, so the forking Python is not counted). The text panel starts with a
profile naming port 534, once on the virtual codec and once on the default
`hardware` way that users take (no port access, no service, no ALSA card
here: each tried and refused, and its first screen is the message box that
says so, the reason on the status line).

Key step: the same slider step in the text panel and in the graphical panel
under Xvfb (bench/panel_steps.py), interleaved round by round: each panel's
CPU per step, the X server's beside the graphical one, the latency from the
key to the partner's write, and the close; with START_BUILD_DIR, the text
panel of that build too, in the same rounds.

usage: text_bench.py BUILD_DIR BARE_WINDOW [START_BUILD_DIR]"""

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
NANO_DONE = re.compile(rb"Go To Line")  # the end of its second help line, drawn last
# Without access to the ports: the message box that says so over the panel, the reason on the status line.
HARDWARE_DONE = re.compile(rb"\[ Exit \].*OK.*no access to I/O ports", re.DOTALL)


def first_screen(argv, env, done):
    """Milliseconds from the spawn to `done` on the terminal, peak RSS in KiB then, and CPU ms."""
    t0 = time.monotonic_ns()
    pid, master = pty.fork()
    if pid == 0:
        os.execvpe(argv[0], argv, env)  # nano from PATH
    seen = b""
    while not done.search(seen):
        select.select([master], [], [])
        seen += os.read(master, 65536)
    elapsed = (time.monotonic_ns() - t0) / 1e6
    with open(f"/proc/{pid}/status") as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    os.kill(pid, 9)
    _, _, usage = os.wait4(pid, 0)
    os.close(master)
    return elapsed, peak, (usage.ru_utime + usage.ru_stime) * 1000


def start_up(build, bare):
    root = tempfile.mkdtemp(prefix="tarvik-text-bench-")
    os.makedirs(os.path.join(root, "config", "tarvik"))
    os.makedirs(os.path.join(root, "run"), mode=0o700)
    os.makedirs(os.path.join(root, "home"))
    profiles = {way: os.path.join(root, "config", "tarvik", name)
                for way, name in (("virtual", "tarvik-virtual.ini"), ("hardware", "tarvik.ini"))}
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", TMPDIR=root, HOME=os.path.join(root, "home"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_RUNTIME_DIR=os.path.join(root, "run"),
               TARVIK_VIRTUAL_CODEC=os.path.join(root, "run", "codec.state"),
               TARVIK_PORTD_SOCKET=os.path.join(root, "run", "no-service.sock"))
    env.pop("TARVIK_PORTS", None)
    virtual = dict(env, TARVIK_PORTS="virtual")
    subprocess.run([os.path.join(build, "tarvik-codec"), "reset"], env=virtual, check=True)
    text = os.path.join(build, "tarvik-text")
    programs = [("bare ncurses window", [bare], virtual, BARE_DONE),
                ("nano", ["nano", "--ignorercfiles"], env, NANO_DONE),
                ("tarvik-text", [text], virtual, TEXT_DONE),
                ("tarvik-text on the hardware way", [text], env, HARDWARE_DONE)]
    runs = {name: [] for name, _, _, _ in programs}
    for _ in range(RUNS):  # interleaved, so all see the same machine
        for path in profiles.values():
            with open(path, "w") as f:
                f.write("[Tarvik]\nBasePort=534\n")
        for name, argv, program_env, done in programs:
            runs[name].append(first_screen(argv, program_env, done))
    print(f"start-up to the first full screen, {RUNS} interleaved runs (pseudo-terminal 80x24):")
    wall, cpu = {}, {}
    for name, _, _, _ in programs:
        wall[name] = figures.figure(f"{name}: spawn to its first screen", [r[0] for r in runs[name]], "ms")
        cpu[name] = figures.figure(f"{name}: CPU to its first screen", [r[2] for r in runs[name]], "ms")
        figures.figure(f"{name}: peak memory then", [r[1] / 1024 for r in runs[name]], "MiB",
                       "≤ 8" if name == "tarvik-text" else None)
    figures.ratio("start-up, tarvik-text / bare ncurses window", wall["tarvik-text"] / wall["bare ncurses window"],
                  "≤ 2")
    for name in ("tarvik-text", "tarvik-text on the hardware way"):
        figures.ratio(f"start-up wall time, {name} / nano", wall[name] / wall["nano"], "≤ 1.1")
        figures.ratio(f"start-up CPU, {name} / nano", cpu[name] / cpu["nano"], "≤ 1.1")


def key_step(build, start):
    results = {"text": [], "graphical": [], "start": []}
    for _ in range(ROUNDS):  # interleaved, so all see the same machine
        results["text"].append(steps(TextPanel(build)))
        results["graphical"].append(steps(GraphicalPanel(build)))
        if start:
            results["start"].append(steps(TextPanel(start)))
    print(f"a key on the Line left slider with Both, {STEPS} steps x {ROUNDS} rounds:")
    text = figures.figure("tarvik-text: CPU per step", [r["cpu"] for r in results["text"]], "µs")
    if start:
        before = figures.figure("tarvik-text of the starting commit: CPU per step",
                                [r["cpu"] for r in results["start"]], "µs")
        figures.ratio("CPU per step, tarvik-text / that of the starting commit", text / before, "≤ 0.8")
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
    start = sys.argv[3] if len(sys.argv) > 3 else None
    figures.load("start")
    start_up(build, bare)
    key_step(build, start)
    figures.load("end")


if __name__ == "__main__":
    main()
