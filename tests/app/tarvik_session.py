"""A real Tarvik under Xvfb, driven as a person would: X11 input through
xdotool, the window manager's close request as a WM_DELETE_WINDOW message,
the codec as the virtual codec's trace and the profile file on disk."""

import os
import re
import subprocess

from Xlib import X, display as xdisplay, protocol

from workspace import TIMEOUT, Workspace, wait_until  # noqa: F401 (wait_until is for the tests)


class Session(Workspace):
    def __init__(self, tarvik, codec_tool, screen="1024x768"):
        super().__init__(codec_tool)
        self.tarvik = tarvik
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen + "x24", "-nolisten", "tcp"],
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
        super().close()

    def kill_display(self):
        """The X server ends under the panel, as at a logout or a closed VNC session."""
        self.xvfb.kill()
        self.xvfb.wait()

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

    def use_font(self, font):
        """The desktop's font for Qt programs, as qt6ct sets it: "family,points"."""
        folder = os.path.join(self.config, "qt6ct")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "qt6ct.conf"), "w") as f:
            f.write(f'[Appearance]\nstyle=Fusion\n[Fonts]\ngeneral="{font},-1,5,400,0,0,0,0,0,0,0,0,0,0,1"\n')
        self.env["QT_QPA_PLATFORMTHEME"] = "qt6ct"

    def request_close(self, window_id):
        """What a window manager sends when the user closes the window."""
        window = self.x.create_resource_object("window", window_id)
        wm_protocols = self.x.intern_atom("WM_PROTOCOLS")
        wm_delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()
