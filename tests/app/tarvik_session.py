"""A real Tarvik under Xvfb, driven as a person would: X11 input through
xdotool, the window manager's close request as a WM_DELETE_WINDOW message,
the codec as the virtual codec's trace and the profile file on disk."""

import os
import re
import shutil
import subprocess
import tempfile
import time

from Xlib import X, display as xdisplay, protocol

TIMEOUT = 20.0


def wait_until(what, check, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class Session:
    def __init__(self, tarvik, codec_tool):
        self.tarvik = tarvik
        self.codec_tool = codec_tool
        self.root = tempfile.mkdtemp(prefix="tarvik-e2e-")
        self.config = os.path.join(self.root, "config")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.config)
        os.makedirs(self.runtime, mode=0o700)
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TARVIK_VIRTUAL_BASE", "QT_SCALE_FACTOR"):
            self.env.pop(name, None)
        self.env.update(XDG_CONFIG_HOME=self.config, XDG_RUNTIME_DIR=self.runtime,
                        TARVIK_PORTS="virtual",
                        TARVIK_VIRTUAL_CODEC=os.path.join(self.runtime, "codec.state"))
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.env["DISPLAY"] = ":" + f.readline().strip()
        self.x = xdisplay.Display(self.env["DISPLAY"])
        self.panels = []

    def close(self):
        for p in self.panels:
            if p.poll() is None:
                p.kill()
            p.communicate()
        if self.xvfb.poll() is None:
            self.x.close()
        self.xvfb.kill()
        self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def kill_display(self):
        """The X server ends under the panel, as at a logout or a closed VNC session."""
        self.xvfb.kill()
        self.xvfb.wait()

    # ---- the virtual codec -------------------------------------------------
    def codec(self, *args):
        out = subprocess.run([self.codec_tool, *args], env=self.env, check=True,
                             capture_output=True, text=True)
        return out.stdout

    def trace_seq(self):
        lines = self.codec("trace").splitlines()
        return int(lines[-1].split()[0]) if lines else 0

    def trace_after(self, seq):
        ops = []
        for line in self.codec("trace", "--after", str(seq)).splitlines():
            s, _t, _pid, _tid, direction, port, value = line.split()
            ops.append((int(s), direction, int(port, 16), int(value, 16)))
        return ops

    # ---- the profile -------------------------------------------------------
    @property
    def profile_path(self):
        return os.path.join(self.config, "tarvik", "tarvik.ini")

    def write_profile(self, entries):
        os.makedirs(os.path.dirname(self.profile_path), exist_ok=True)
        with open(self.profile_path, "w") as f:
            f.write("[Tarvik]\n")
            for key, value in entries.items():
                f.write(f"{key}={value}\n")

    def profile(self):
        values = {}
        if not os.path.exists(self.profile_path):
            return values
        section = None
        with open(self.profile_path) as f:
            for line in f:
                line = line.rstrip("\n")
                m = re.match(r"\s*\[(.*)\]\s*$", line)
                if m:
                    section = m.group(1)
                elif section == "Tarvik" and "=" in line and not line.lstrip().startswith((";", "#")):
                    key, value = line.split("=", 1)
                    values[key.strip()] = value.strip()
        return values

    # ---- the panel -----------------------------------------------------------
    def start_panel(self):
        p = subprocess.Popen([self.tarvik], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        self.panels.append(p)
        return p

    def run_panel(self, timeout=TIMEOUT):
        p = self.start_panel()
        _, err = p.communicate(timeout=timeout)
        return p.returncode, err

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def find_window(self, title):
        def search():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$"],
                                 env=self.env, capture_output=True, text=True).stdout.split()
            return int(out[0]) if out else None
        return wait_until("window " + title, search)

    def window_gone(self, window_id):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=self.env,
                             capture_output=True, text=True).stdout.split()
        return str(window_id) not in out

    def window_title(self, window_id):
        return self.xdotool("getwindowname", str(window_id)).strip()

    def focus(self, window_id):
        self.xdotool("windowfocus", "--sync", str(window_id))

    def keys(self, *names):
        self.xdotool("key", "--delay", "30", *names)

    def type_text(self, text):
        self.xdotool("type", "--delay", "30", text)

    def click(self, window_id, x, y):
        self.xdotool("mousemove", "--window", str(window_id), str(x), str(y), "click", "1")

    def geometry(self, window_id):
        out = self.xdotool("getwindowgeometry", "--shell", str(window_id))
        g = dict(line.split("=") for line in out.split())
        return int(g["WIDTH"]), int(g["HEIGHT"])

    def request_close(self, window_id):
        """What a window manager sends when the user closes the window."""
        window = self.x.create_resource_object("window", window_id)
        wm_protocols = self.x.intern_atom("WM_PROTOCOLS")
        wm_delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()
