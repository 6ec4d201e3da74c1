"""Start-up as a user sees it: from process start to the first paint of the
main window under Xvfb, for build/tarvik beside a bare Qt dialog and a plain
Qt dialog with the same 52 controls, interleaved in one run on one X server.

The first paint is seen from outside, the same way for all three: the X
Damage extension reports drawing into the program's top-level window, and the
window's pixels are checked to hold more than a blank background. At that
moment the process's CPU time (every thread, /proc/PID/task/*/schedstat) and
its peak memory (VmHWM) are read, and it is killed.

usage: startup_bench.py TARVIK BARE_DIALOG PLAIN_DIALOG"""

import os
import select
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


def first_paint(x, root, command, title, env):
    """Runs the program until its window named 'title' is painted."""
    t0 = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    watched = {}
    try:
        while True:
            # Damage says when something was drawn; the pixels say whether it was the widgets.
            while x.pending_events() == 0:
                if proc.poll() is not None:
                    raise RuntimeError(f"{command[0]} ended before it painted")
                select.select([x.fileno()], [], [], 0.5)
            event = x.next_event()
            if event.type == X.CreateNotify and event.parent == root:
                window = event.window
                watched[event.window.id] = window
                window.damage_create(damage.DamageReportRawRectangles)
                x.sync()
            elif event.type == x.extension_event.DamageNotify and event.drawable.id in watched:
                window = watched[event.drawable.id]
                try:
                    if window_title(x, window) != title or not painted(window):
                        continue
                except error.XError:  # the window went away meanwhile
                    continue
                elapsed = (time.monotonic() - t0) * 1e3
                return elapsed, cpu_ns(proc.pid) / 1e6, peak_kib(proc.pid)
    finally:
        proc.kill()
        proc.wait()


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
                results[name].append(first_paint(x, root, command, title, env))
    finally:
        xvfb.kill()
        xvfb.wait()

    def median(name, i):
        return statistics.median(r[i] for r in results[name])

    print(f"start-up to the first paint under Xvfb, median of {RUNS}:")
    for name, _, _ in programs:
        print(f"  {name:9s} wall {median(name, 0):6.1f} ms   CPU {median(name, 1):6.1f} ms   "
              f"peak RSS {median(name, 2) / 1024:5.1f} MiB")
    print(f"  tarvik / bare:     CPU {median('tarvik', 1) / median('bare', 1):.2f}   "
          f"memory {median('tarvik', 2) / median('bare', 2):.2f}   wall {median('tarvik', 0) / median('bare', 0):.2f}")
    print(f"  tarvik / plain 52: CPU {median('tarvik', 1) / median('plain 52', 1):.2f}   "
          f"memory {median('tarvik', 2) / median('plain 52', 2):.2f}   "
          f"wall {median('tarvik', 0) / median('plain 52', 0):.2f}")


if __name__ == "__main__":
    main()
