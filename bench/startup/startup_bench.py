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

usage: startup_bench.py TARVIK BARE_DIALOG PLAIN_DIALOG"""

import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay, error
from Xlib.ext import damage

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from process_stats import cpu_ns, peak_kib  # noqa: E402

RUNS = int(os.environ.get("RUNS", "15"))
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


def wait_for_idle(pid):
    """The moment after which no thread of the process ran for IDLE_MS."""
    deadline = time.monotonic() + IDLE_LIMIT_S
    last_cpu, last_change = cpu_ns(pid), time.monotonic()
    while time.monotonic() - last_change < IDLE_MS / 1e3:
        if time.monotonic() > deadline:
            raise RuntimeError(f"process {pid} did not settle within {IDLE_LIMIT_S} s")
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


def commit():
    source = os.path.dirname(os.path.abspath(__file__))
    out = subprocess.run(["git", "-C", source, "describe", "--always", "--dirty"], capture_output=True, text=True)
    return out.stdout.strip() or "unknown"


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
    load_before = os.getloadavg()
    try:
        x = xdisplay.Display(display_name)
        x.damage_query_version()
        root = x.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        programs = [("tarvik", [tarvik], "Tarvik v.1.00"), ("bare", [bare], "Bare dialog"),
                    ("plain 52", [plain], "Plain dialog")]
        results = {name: [] for name, _, _ in programs}
        for _ in range(RUNS):  # interleaved, so all three see the same machine
            for name, command, title in programs:
                results[name].append(start_up(x, root, command, title, env))
    finally:
        xvfb.kill()
        xvfb.wait()

    def figures(name, key):
        values = [r[key] for r in results[name]]
        return min(values), statistics.median(values), max(values)

    print(f"start-up under Xvfb to the first paint and then to idle (no thread ran for {IDLE_MS} ms), "
          f"{RUNS} interleaved runs each; commit {commit()}; load average {load_before[0]:.2f} before, "
          f"{os.getloadavg()[0]:.2f} after")
    print("  min / median / max       CPU to idle (ms)         wall to paint (ms)      wall to idle (ms)"
          "       peak RSS (MiB)   threads at idle")
    for name, _, _ in programs:
        cells = [" / ".join(f"{v:.1f}" for v in figures(name, key)) for key in ("cpu", "paint", "idle", "peak")]
        threads = "/".join(str(t) for t in sorted({r["threads"] for r in results[name]}))
        print(f"  {name:9s}  {cells[0]:>22s}  {cells[1]:>22s}  {cells[2]:>22s}  {cells[3]:>18s}   {threads}")
    for other in ("bare", "plain 52"):
        print(f"  tarvik / {other:8s}  CPU to idle {figures('tarvik', 'cpu')[1] / figures(other, 'cpu')[1]:.2f}   "
              f"memory {figures('tarvik', 'peak')[1] / figures(other, 'peak')[1]:.2f}   "
              f"wall to paint {figures('tarvik', 'paint')[1] / figures(other, 'paint')[1]:.2f}   (medians)")


if __name__ == "__main__":
    main()
