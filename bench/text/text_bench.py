"""The text panel beside its yardsticks, in one run.

Start-up: build/tarvik-text and a bare ncurses program that draws one
window, each on a fresh pseudo-terminal of 80 x 24, interleaved; the time
from the spawn to the last line of the first full screen read from the
terminal (the text panel's status line, the bare program's line under its
window), and the peak resident memory then (VmHWM of the program after its
exec, so the forking Python is not counted). The text panel starts
with a profile naming port 534 on the virtual codec, so its first screen
shows the codec's values.

Key step: text_key_bench and bench/panel's panel_bench run their
KeyPressWithBoth in turn (a key on the DAC left slider with Both set, through
the redraw), median of the rounds."""

import json
import os
import pty
import re
import select
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "15"))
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


def key_step(program, env):
    out = subprocess.run([program, "--benchmark_filter=KeyPressWithBoth", "--benchmark_format=json",
                          "--benchmark_min_time=0.2"], env=env, capture_output=True, text=True, check=True)
    run = json.loads(out.stdout)["benchmarks"][0]
    return run["real_time"], run["cpu_time"], run["port_ops"]


def main():
    text, codec, bare, text_key = sys.argv[1:5]
    panel_bench = sys.argv[5] if len(sys.argv) > 5 and os.path.exists(sys.argv[5]) else None
    root = tempfile.mkdtemp(prefix="tarvik-text-bench-")
    os.makedirs(os.path.join(root, "config", "tarvik"))
    os.makedirs(os.path.join(root, "run"), mode=0o700)
    profile = os.path.join(root, "config", "tarvik", "tarvik-virtual.ini")
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", TARVIK_PORTS="virtual",
               QT_QPA_PLATFORM="offscreen", TMPDIR=root,
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_RUNTIME_DIR=os.path.join(root, "run"),
               TARVIK_VIRTUAL_CODEC=os.path.join(root, "run", "codec.state"))
    subprocess.run([codec, "reset"], env=env, check=True)

    text_runs, bare_runs = [], []
    for _ in range(RUNS):  # interleaved, so both see the same machine
        with open(profile, "w") as f:
            f.write("[Tarvik]\nBasePort=534\n")
        bare_runs.append(first_screen([bare], env, BARE_DONE))
        text_runs.append(first_screen([text], env, TEXT_DONE))
    t_ms, b_ms = (statistics.median(r[0] for r in runs) for runs in (text_runs, bare_runs))
    t_kb, b_kb = (statistics.median(r[1] for r in runs) for runs in (text_runs, bare_runs))
    print(f"start-up to the first full screen, median of {RUNS} (pseudo-terminal 80x24):")
    print(f"  tarvik-text  {t_ms:7.2f} ms   peak RSS {t_kb / 1024:6.2f} MiB")
    print(f"  bare window  {b_ms:7.2f} ms   peak RSS {b_kb / 1024:6.2f} MiB")
    print(f"  ratio time {t_ms / b_ms:.2f}")

    if not panel_bench:
        print(f"key step: {key_step(text_key, env)}")
        return
    text_steps, panel_steps = [], []
    for _ in range(5):
        text_steps.append(key_step(text_key, env))
        panel_steps.append(key_step(panel_bench, env))
    print("key on the DAC left slider with Both set, through the redraw (median of 5 rounds):")
    for name, steps in (("tarvik-text", text_steps), ("tarvik (Qt)", panel_steps)):
        real = statistics.median(s[0] for s in steps)
        cpu = statistics.median(s[1] for s in steps)
        print(f"  {name}  {real:7.1f} us real  {cpu:7.1f} us CPU  port ops {steps[0][2]:.0f}")
    ratio_real = statistics.median(s[0] for s in text_steps) / statistics.median(s[0] for s in panel_steps)
    ratio_cpu = statistics.median(s[1] for s in text_steps) / statistics.median(s[1] for s in panel_steps)
    print(f"  ratio text / Qt: real {ratio_real:.2f}, CPU {ratio_cpu:.2f}")


if __name__ == "__main__":
    main()
