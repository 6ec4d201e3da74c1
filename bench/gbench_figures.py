"""Runs a Google Benchmark program and prints a figure line for each of its
benchmarks: the time per iteration, min / median / max over repetitions.
The program's own output is passed through.

usage: gbench_figures.py [--repetitions N] [--aim NAME=AIM]... PROGRAM [ARGUMENT]..."""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import figures  # noqa: E402

UNITS = {"ns": "ns", "us": "µs", "ms": "ms", "s": "s"}


def name_of(run):
    """The benchmark's name, without the "/repeats:N" that a program setting its own repetitions adds."""
    return re.sub(r"/repeats:\d+$", "", run["run_name"])


def samples(report):
    """{benchmark: (unit, [time per iteration of each repetition])}, in the program's order."""
    runs = {}
    for run in report["benchmarks"]:
        if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
            continue
        unit, times = runs.setdefault(name_of(run), (UNITS[run["time_unit"]], []))
        times.append(run["real_time"])
    return runs


def aggregates(report):
    """Programs that report only aggregates: {benchmark: (unit, min, median, max)} where all three are given."""
    found = {}
    for run in report["benchmarks"]:
        if run.get("run_type") == "aggregate":
            found.setdefault(name_of(run), {"unit": UNITS[run["time_unit"]]})[run["aggregate_name"]] = run["real_time"]
    return {name: (a["unit"], a["min"], a["median"], a["max"]) for name, a in found.items()
            if {"min", "median", "max"} <= a.keys()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--aim", action="append", default=[], help="NAME=AIM, e.g. BM_CodecWrite='≤ 100'")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    aims = dict(aim.split("=", 1) for aim in options.aim)
    figures.load("start")
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([*options.program, f"--benchmark_repetitions={options.repetitions}",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json"], check=True)
        report = json.load(out)
    figures.load("end")
    repeated = samples(report)
    for name, (unit, times) in repeated.items():
        figures.figure(name, times, unit, aims.get(name))
    for name, (unit, low, mid, high) in aggregates(report).items():
        if name not in repeated:
            figures.spread(name, low, mid, high, unit, aims.get(name))


if __name__ == "__main__":
    main()
