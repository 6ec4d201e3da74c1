"""A slider step in the graphical panel under Xvfb (bench/panel_steps.py),
for builds side by side, interleaved round by round so that every build sees
the same machine: the panel's CPU per step, the X server's, the latency from
the key to the partner's write and from one side's write to the other's,
and the close; min / median / max over the rounds, and each later build's
CPU per step against the first's. An argument NAME/OTHER=AIM adds that
ratio of their CPU per step, with its aim.

usage: slider_step_bench.py NAME=BUILD_DIR [NAME=BUILD_DIR ...] [NAME/OTHER=AIM ...]"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import figures  # noqa: E402
from panel_steps import STEPS, GraphicalPanel, steps  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "7"))


def main():
    builds = [arg.split("=", 1) for arg in sys.argv[1:] if "/" not in arg.split("=", 1)[0]]
    pairs = [arg.split("=", 1) for arg in sys.argv[1:] if "/" in arg.split("=", 1)[0]]
    results = {name: [] for name, _ in builds}
    figures.load("start")
    for _ in range(ROUNDS):
        for name, build in builds:
            results[name].append(steps(GraphicalPanel(build)))
    figures.load("end")
    print(f"slider step under Xvfb, Line left with Both, {STEPS} steps x {ROUNDS} rounds")
    first = None
    cpus = {}
    for name, rounds in results.items():
        cpu = cpus[name] = figures.figure(f"{name}: panel CPU per step", [r["cpu"] for r in rounds], "µs")
        figures.figure(f"{name}: X server CPU per step", [r["server"] for r in rounds], "µs")
        figures.figure(f"{name}: key to the partner's write", [r["latency"] for r in rounds], "µs")
        figures.figure(f"{name}: one side's write to the partner's", [r["gap"] for r in rounds], "µs")
        figures.figure(f"{name}: close request to the end", [r["close"] for r in rounds], "ms")
        if first is None:
            first = (name, cpu)
        else:
            figures.ratio(f"panel CPU per step, {name} / {first[0]}", cpu / first[1], "≤ 1.05")
    for pair, aim in pairs:
        name, other = pair.split("/", 1)
        figures.ratio(f"panel CPU per step, {name} / {other}", cpus[name] / cpus[other], aim)


if __name__ == "__main__":
    main()
