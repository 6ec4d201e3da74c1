"""The lines a benchmark prints for bench/report.py (the format is in
bench/README.md): its figures with min, median and max, ratios between
medians, and the load at its start and end."""

import statistics
import sys


def _emit(line):
    print(line, flush=True)


def load(when):
    """when: "start" or "end"; the three load averages of /proc/loadavg."""
    with open("/proc/loadavg") as f:
        averages = " ".join(f.read().split()[:3])
    _emit(f"load: {when} {averages}")


def _aim(aim):
    return f" | aim {aim}" if aim else ""


def figure(name, values, unit, aim=None):
    """One measured quantity over its samples (rounds, runs or repetitions)."""
    if not values:
        sys.exit(f"figure {name}: no samples")
    return spread(name, min(values), statistics.median(values), max(values), unit, aim)


def spread(name, low, mid, high, unit, aim=None):
    """A figure whose min, median and max are already known."""
    assert "|" not in name, name
    digits = 0 if mid >= 100 else 1 if mid >= 10 else 2 if mid >= 1 else 3
    cells = " | ".join(f"{label} {value:.{digits}f}" for label, value in (("min", low), ("median", mid),
                                                                          ("max", high)))
    _emit(f"figure: {name} | {cells} | {unit}{_aim(aim)}")
    return mid


def ratio(name, value, aim=None):
    """A ratio of two medians measured in the same run."""
    assert "|" not in name, name
    _emit(f"ratio: {name} | {value:.2f}{_aim(aim)}")
