"""What a benchmarked process has used, read from /proc."""

import os


def cpu_ns(pid):
    """CPU time of every thread of the process so far, in ns (schedstat)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:  # a thread that ended meanwhile
            pass
    return total


def thread_wakeups(pid):
    """{thread id: (its name, its wake-ups so far)}, from schedstat's count of times it ran."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as name, open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                threads[tid] = (name.read().strip(), int(f.read().split()[2]))
        except FileNotFoundError:  # a thread that ended meanwhile
            pass
    return threads


def peak_kib(pid):
    """The process's peak resident memory (VmHWM), in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0
