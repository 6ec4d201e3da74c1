#!/usr/bin/python3
"""Runs every benchmark (scripts/bench.sh, make bench's set), showing their
output as it comes and keeping it in a log, then writes the page of figures
from bench/benchmarks.md.in: each benchmark's table where the template names
it, with its command, load and commit.

usage: bench/report.py [--out PAGE] [--log LOG]    run, then write PAGE
       bench/report.py --from LOG [--out PAGE]      write PAGE from a kept log
PAGE defaults to build/benchmarks.md, LOG to build/bench.log;
bench/report.py --out docs/benchmarks.md makes the committed page."""

import argparse
import os
import re
import subprocess
import sys

TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEMPLATE = os.path.join(TREE, "bench", "benchmarks.md.in")
PLACEHOLDER = re.compile(r"^\{\{figures (\S+)\}\}$", re.MULTILINE)


class Bench:
    def __init__(self, name, command):
        self.name, self.command = name, command
        self.load = {}
        self.figures, self.ratios = [], []
        self.failure = None


def parse(lines):
    """(the run's header fields, [Bench]) from scripts/bench.sh's output."""
    header, benches = {}, []
    for line in lines:
        key, _, rest = line.rstrip("\n").partition(": ")
        fields = [field.strip() for field in rest.split(" | ")]
        if key in ("commit", "machine", "date") and not benches:
            header[key] = rest
        elif key == "bench":
            benches.append(Bench(fields[0], " | ".join(fields[1:])))
        elif key == "bench failed":
            failed = next((b for b in benches if b.name == fields[0]), None)
            if failed is None:  # it failed before it started, e.g. its comparison build
                failed = Bench(fields[0], "")
                benches.append(failed)
            failed.failure = fields[1]
        elif not benches:
            continue
        elif key == "load":
            when, _, averages = rest.partition(" ")
            if when == "start":  # the first start and the last end: a benchmark may run several programs
                benches[-1].load.setdefault(when, averages)
            else:
                benches[-1].load[when] = averages
        elif key == "figure" and len(fields) >= 5:
            values = {label: value for label, _, value in (f.partition(" ") for f in fields[1:4])}
            aim = fields[5][len("aim "):] if len(fields) > 5 and fields[5].startswith("aim ") else ""
            benches[-1].figures.append((fields[0], values.get("min", "?"), values.get("median", "?"),
                                        values.get("max", "?"), fields[4], aim))
        elif key == "ratio" and len(fields) >= 2:
            aim = fields[2][len("aim "):] if len(fields) > 2 and fields[2].startswith("aim ") else ""
            benches[-1].ratios.append((fields[0], fields[1], aim))
    return header, benches


def verdict(value, aim):
    """"met" or "not met" for an aim such as "≤ 1.1"; "" when the aim is not a bound."""
    bound = re.fullmatch(r"(≤|<=|<|≥|>=|>)\s*([0-9.]+)", aim)
    try:
        number = float(value)
    except ValueError:
        return ""
    if not bound:
        return ""
    limit = float(bound.group(2))
    met = {"≤": number <= limit, "<=": number <= limit, "<": number < limit,
           "≥": number >= limit, ">=": number >= limit, ">": number > limit}[bound.group(1)]
    return "met" if met else "**not met**"


def aim_cell(value, aim):
    return f"{aim} ({verdict(value, aim)})" if verdict(value, aim) else aim


def table(bench, commit):
    if bench is None:
        return "Not run."
    load = (f"load {bench.load['start']} at the start, {bench.load['end']} at the end"
            if {"start", "end"} <= bench.load.keys() else "no load printed")
    out = [(f"`{bench.command}`: " if bench.command else "") + f"{load}; commit {commit}."]
    if bench.failure:
        out += ["", f"**It failed** ({bench.failure}); its output is in the log."]
    if bench.figures:
        out += ["", "| Figure | min | median | max | unit | aim |", "|---|--:|--:|--:|---|---|"]
        out += [f"| {name} | {low} | {mid} | {high} | {unit} | {aim_cell(mid, aim)} |"
                for name, low, mid, high, unit, aim in bench.figures]
    if bench.ratios:
        out += ["", "| Ratio | value | aim |", "|---|--:|---|"]
        out += [f"| {name} | {value} | {aim_cell(value, aim)} |" for name, value, aim in bench.ratios]
    if not bench.figures and not bench.ratios and not bench.failure:
        out += ["", "It printed no figure lines (`bench/README.md` has their format)."]
    return "\n".join(out)


def page(header, benches, command):
    with open(TEMPLATE) as f:
        template = f.read()
    by_name = {bench.name: bench for bench in benches}
    commit = header.get("commit", "unknown")
    head = (f"Made by `{command}` at commit {commit}, {header.get('date', 'at an unknown date')}, "
            f"on {header.get('machine', 'an unknown machine')}.")
    text = template.replace("{{header}}", head)
    named = set(PLACEHOLDER.findall(template))
    text = PLACEHOLDER.sub(lambda m: table(by_name.get(m.group(1)), commit), text)
    others = [bench for bench in benches if bench.name not in named]
    if others:  # a benchmark the template does not place yet still shows
        text += "\n## Other benchmarks\n"
        for bench in others:
            text += f"\n### {bench.name}\n\n{table(bench, commit)}\n"
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default=os.path.join(TREE, "build", "benchmarks.md"))
    parser.add_argument("--log", default=os.path.join(TREE, "build", "bench.log"))
    parser.add_argument("--from", dest="source")
    options = parser.parse_args()
    if options.source:
        with open(options.source) as f:
            lines = f.readlines()
        status = 0
    else:
        lines = []
        with open(options.log, "w") as log:
            run = subprocess.Popen(["bash", os.path.join(TREE, "scripts", "bench.sh")], cwd=TREE,
                                   stdout=subprocess.PIPE, text=True)
            for line in run.stdout:
                sys.stdout.write(line)
                sys.stdout.flush()
                log.write(line)
                lines.append(line)
            status = run.wait()
    header, benches = parse(lines)
    command = "bench/report.py" + (f" --out {os.path.relpath(options.out, TREE)}"
                                   if os.path.abspath(options.out) != os.path.join(TREE, "build", "benchmarks.md")
                                   else "")
    with open(options.out, "w") as out:
        out.write(page(header, benches, command))
    print(f"bench/report.py: wrote {options.out}")
    return status


if __name__ == "__main__":
    sys.exit(main())
