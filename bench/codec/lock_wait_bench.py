"""What the text panel costs, in CPU, while another process keeps the
virtual codec's lock word, beside the same panel with nobody holding it.

Each run starts build/tarvik-text on a fresh pseudo-terminal of 80 x 24,
with DAC locked at a lock period of 1 ms on a scratch virtual chip, waits for
its first screen, lets it run for HOLD seconds, presses F10 and takes the
CPU time of the whole process (every thread, ended ones included: wait4's
rusage) over its whole life. "held": a helper process took the chip's lock
before the panel started and keeps it, so the panel's first access waits for
it, gives up, and every later one finds the chip silent. "idle": nobody
holds it. Each build named on the command line runs both, interleaved, ROUNDS
times; min / median / max, and each held median against the same build's
idle one, in the lines bench/report.py reads (bench/README.md).
usage: lock_wait_bench.py LOCK_HOLDER NAME=BUILD_DIR..."""

import os
import pty
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import figures  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "5"))
HOLD = float(os.environ.get("HOLD", "4"))


def run(tarvik_text, holder, held, scratch):
    config = os.path.join(scratch, "config")
    os.makedirs(os.path.join(config, "tarvik"), exist_ok=True)
    with open(os.path.join(config, "tarvik", "tarvik.ini"), "w") as out:
        out.write("[Tarvik]\nBasePort=534\nLockRate=1\nDACLock=1\n")
    state = os.path.join(scratch, "chip.state")
    if os.path.exists(state):
        os.unlink(state)
    env = {"PATH": "/usr/bin:/bin", "TERM": "xterm-256color", "LANG": "C.UTF-8", "XDG_CONFIG_HOME": config,
           "XDG_RUNTIME_DIR": scratch, "TARVIK_PORTS": "virtual", "TARVIK_VIRTUAL_CODEC": state}
    keeper = None
    if held:
        keeper = subprocess.Popen([holder], env=env, stdout=subprocess.PIPE, text=True)
        assert keeper.stdout.readline().strip() == "holding"
    pid, master = pty.fork()
    if pid == 0:
        os.execve(tarvik_text, [tarvik_text], env)
    seen = b""
    while b"F10 Close" not in seen:
        select.select([master], [], [])
        seen += os.read(master, 65536)
    deadline = time.monotonic() + HOLD
    while time.monotonic() < deadline:  # drain what it draws meanwhile
        if select.select([master], [], [], 0.1)[0]:
            os.read(master, 65536)
    os.write(master, b"\x1b[21~")  # F10
    while True:
        try:
            if not os.read(master, 65536):
                break
        except OSError:
            break
    _, status, usage = os.wait4(pid, 0)
    os.close(master)
    if keeper:
        keeper.kill()
        keeper.wait()
        keeper.stdout.close()
    assert os.waitstatus_to_exitcode(status) == 0, status
    return (usage.ru_utime + usage.ru_stime) * 1000


def main():
    holder, builds = sys.argv[1], [arg.split("=", 1) for arg in sys.argv[2:]]
    results = {(name, held): [] for name, _ in builds for held in (False, True)}
    figures.load("start")
    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o700)
        for _ in range(ROUNDS):
            for name, build in builds:
                for held in (False, True):
                    results[(name, held)].append(run(os.path.join(build, "tarvik-text"), holder, held, scratch))
    figures.load("end")
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    print(f"commit {commit}, {ROUNDS} rounds, {HOLD:.0f} s each at a lock period of 1 ms; "
          "CPU over the panel's whole life")
    for name, _ in builds:
        medians = {}
        for held in (False, True):
            state = "lock held by another process" if held else "nobody holding the lock"
            medians[held] = figures.figure(f"tarvik-text ({name}), {state}: CPU", results[(name, held)], "ms")
        figures.ratio(f"tarvik-text ({name}): CPU held / idle", medians[True] / medians[False],
                      "≤ 2")


if __name__ == "__main__":
    main()
