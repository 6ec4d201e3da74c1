"""Start-up as a user gets it: from process start until the main window is
painted under Xvfb and the process is idle again, for build/tarvik beside a
bare Qt dialog and a plain Qt dialog with the same 52 controls, interleaved
in one run on one X server.

The first paint is seen from outside, the same way for all three: the X
Damage extension reports drawing into the program's top-level window, and the
window's pixels are checked to hold more than a blank background. From then
on the process counts as idle once none of its threads has run for IDLE_MS.
Its peak memory (VmHWM) and live threads are read then; it is killed and
reaped, and its CPU time is the reaped child's (user + system of every
thread it had, the ones that ended before included).

Before main: tarvik --version and the bare dialog's --version end as soon as
main begins, so their CPU is what comes before main: the kernel's exec and
mappings (system time) and the dynamic loader binding Qt, with the static
constructors (user time). The total is exact; the kernel splits it into user
and system time by its ticks. /bin/true is the floor, an exec with next to
nothing to load. Interleaved, BEFORE_MAIN_RUNS each.

usage: startup_bench.py TARVIK BARE_DIALOG PLAIN_DIALOG"""

import os
import select
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay, error
from Xlib.ext import damage

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import figures  # noqa: E402
from process_stats import cpu_ns, peak_kib, thread_wakeups  # noqa: E402

RUNS = int(os.environ.get("RUNS", "30"))
BEFORE_MAIN_RUNS = int(os.environ.get("BEFORE_MAIN_RUNS", "30"))
IDLE_MS = 300       # no thread ran for this long: idle
IDLE_LIMIT_S = 10   # a program that never settles is an error, not a figure


def painted(window):
    """More than a handful of colours: widgets drawn, not a bare background."""
    g = window.get_geometry()
    image = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    colours = {data[i:i + 4] for i in range(0, len(data), 4 * 7)}
    return len(colours) > 8


def window_title(x, window):
    prop = window.get_full_property(x.intern_atom("_NET_WM_NAME"), X.AnyPropertyType)
    return prop.value.decode() if prop else None


def wait_for_paint(x, root, proc, title):
    watched = {}
    while True:
        # Damage says when something was drawn; the pixels say whether it was the widgets.
        while x.pending_events() == 0:
            if proc.poll() is not None:
                raise RuntimeError(f"{proc.args[0]} ended before it painted")
            select.select([x.fileno()], [], [], 0.5)
        event = x.next_event()
        if event.type == X.CreateNotify and event.parent == root:
            watched[event.window.id] = event.window
            event.window.damage_create(damage.DamageReportRawRectangles)
            x.sync()
        elif event.type == x.extension_event.DamageNotify and event.drawable.id in watched:
            window = watched[event.drawable.id]
            try:
                if window_title(x, window) == title and painted(window):
                    return
            except error.XError:  # the window went away meanwhile
                pass


def busy_threads(pid):
    """Which threads of the process keep running: their wake-ups over one second."""
    before = thread_wakeups(pid)
    time.sleep(1)
    after = thread_wakeups(pid)
    woken = [f"{name} ({tid}) {count - before[tid][1]}" for tid, (name, count) in after.items()
             if tid in before and count != before[tid][1]]
    return "wake-ups in a second: " + (", ".join(woken) or "none")


def wait_for_idle(pid):
    """The moment after which no thread of the process ran for IDLE_MS."""
    deadline = time.monotonic() + IDLE_LIMIT_S
    last_cpu, last_change = cpu_ns(pid), time.monotonic()
    while time.monotonic() - last_change < IDLE_MS / 1e3:
        if time.monotonic() > deadline:
            raise RuntimeError(f"process {pid} did not settle within {IDLE_LIMIT_S} s: {busy_threads(pid)}")
        time.sleep(0.005)
        cpu = cpu_ns(pid)
        if cpu != last_cpu:
            last_cpu, last_change = cpu, time.monotonic()
    return last_change


def start_up(x, root, command, title, env):
    """One run: wall ms to the first paint and to idle, CPU ms to idle, peak KiB, threads at idle."""
    t0 = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_paint(x, root, proc, title)
        first_paint = time.monotonic()
        idle = wait_for_idle(proc.pid)
        peak, threads = peak_kib(proc.pid), len(os.listdir(f"/proc/{proc.pid}/task"))
    finally:
        os.kill(proc.pid, signal.SIGKILL)
        _, _, usage = os.wait4(proc.pid, 0)
        proc.returncode = -signal.SIGKILL
    cpu = (usage.ru_utime + usage.ru_stime) * 1e3
    return {"paint": (first_paint - t0) * 1e3, "idle": (idle - t0) * 1e3, "cpu": cpu, "peak": peak / 1024,
            "threads": threads}


def before_main(programs, env):
    """{name: [(user ms, system ms, wall ms)]} of each program run to its end, interleaved."""
    runs = {name: [] for name, _ in programs}
    for _ in range(BEFORE_MAIN_RUNS):
        for name, command in programs:
            t0 = time.monotonic()
            proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            assert proc.returncode == 0, (command, status)
            runs[name].append((usage.ru_utime * 1e3, usage.ru_stime * 1e3, (time.monotonic() - t0) * 1e3))
    return runs


def main():
    tarvik, bare, plain = sys.argv[1:4]
    root_dir = tempfile.mkdtemp(prefix="tarvik-bench-")
    os.makedirs(os.path.join(root_dir, "config", "tarvik"))
    os.makedirs(os.path.join(root_dir, "run"), mode=0o700)
    with open(os.path.join(root_dir, "config", "tarvik", "tarvik-virtual.ini"), "w") as f:
        f.write("[Tarvik]\nBasePort=534\n")
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display_name = ":" + f.readline().strip()
    env = dict(os.environ, DISPLAY=display_name, TARVIK_PORTS="virtual",
               XDG_CONFIG_HOME=os.path.join(root_dir, "config"), XDG_RUNTIME_DIR=os.path.join(root_dir, "run"),
               TARVIK_VIRTUAL_CODEC=os.path.join(root_dir, "run", "codec.state"))
    for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"):
        env.pop(name, None)
    figures.load("start")
    try:
        x = xdisplay.Display(display_name)
        x.damage_query_version()
        root = x.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        programs = [("tarvik", [tarvik], "Tarvik v.1.00"), ("bare dialog", [bare], "Bare dialog"),
                    ("plain 52-control dialog", [plain], "Plain dialog")]
        results = {name: [] for name, _, _ in programs}
        for _ in range(RUNS):  # interleaved, so all three see the same machine
            for name, command, title in programs:
                results[name].append(start_up(x, root, command, title, env))
        early = before_main([("tarvik --version", [tarvik, "--version"]),
                             ("bare dialog --version", [bare, "--version"]), ("/bin/true", ["/bin/true"])], env)
    finally:
        xvfb.kill()
        xvfb.wait()
    figures.load("end")

    print(f"start-up under Xvfb to the first paint and then to idle (no thread ran for {IDLE_MS} ms), "
          f"{RUNS} interleaved runs each")
    medians = {}
    for name, _, _ in programs:
        runs = results[name]
        medians[name] = {
            "cpu": figures.figure(f"{name}: CPU to idle, every thread", [r["cpu"] for r in runs], "ms"),
            "peak": figures.figure(f"{name}: peak memory", [r["peak"] for r in runs], "MiB"),
        }
        figures.figure(f"{name}: wall time to the first paint", [r["paint"] for r in runs], "ms")
        figures.figure(f"{name}: wall time to idle", [r["idle"] for r in runs], "ms")
        figures.figure(f"{name}: threads alive at idle", [r["threads"] for r in runs], "threads")
    tarvik_cpu, tarvik_peak = medians["tarvik"]["cpu"], medians["tarvik"]["peak"]
    figures.ratio("CPU to idle, tarvik / bare dialog", tarvik_cpu / medians["bare dialog"]["cpu"], "≤ 1.1")
    figures.ratio("CPU to idle, tarvik / plain 52-control dialog",
                  tarvik_cpu / medians["plain 52-control dialog"]["cpu"], "≤ 1.0")
    figures.ratio("peak memory, tarvik / bare dialog", tarvik_peak / medians["bare dialog"]["peak"], "≤ 1.1")

    print(f"before main: each program run to its end, {BEFORE_MAIN_RUNS} interleaved runs each")
    for name, runs in early.items():
        figures.figure(f"{name}: CPU from exec to exit", [r[0] + r[1] for r in runs], "ms")
        figures.figure(f"{name}: of it system time (the kernel)", [r[1] for r in runs], "ms")
        figures.figure(f"{name}: wall time from spawn to exit", [r[2] for r in runs], "ms")


if __name__ == "__main__":
    main()
