"""scripts/run.sh without a display: the X display and the VNC server it
starts let only the user in (another local user, uid 12345 through setpriv,
is refused), and a termination signal to the script closes the panel as its
close does, then stops both servers.
usage: run_script_test.py RUN_SH TARVIK   (as root, for setpriv)"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import display_tools

PYTHON = "/usr/bin/python3"  # Debian's, which has python3-xlib
OTHER_USER = ["setpriv", "--reuid", "12345", "--regid", "12345", "--clear-groups"]
TIMEOUT = 30.0


def wait_until(what, check, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not (result := check()):
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)
    return result


def children(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(p) for p in f.read().split()]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False


LOOPBACK_V4 = "0100007F"


def listening_addresses(port):
    """The local addresses of the TCP sockets listening on port."""
    addresses = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in list(f)[1:]:
                local, state = row.split()[1], row.split()[3]
                address, hex_port = local.split(":")
                if state == "0A" and int(hex_port, 16) == port:
                    addresses.add(address)
    return addresses


class RunScript(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tarvik-run-")
        self.addCleanup(shutil.rmtree, self.root, True)
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        # make run is a session on the virtual codec: its profile is its own.
        self.profile = os.path.join(self.root, "config", "tarvik", "tarvik-virtual.ini")
        os.makedirs(os.path.dirname(self.profile))
        with open(self.profile, "w") as f:
            f.write("[Tarvik]\nBasePort=534\n")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM")}
        env.update(XDG_CONFIG_HOME=os.path.join(self.root, "config"), XDG_RUNTIME_DIR=runtime,
                   TARVIK_VIRTUAL_CODEC=os.path.join(runtime, "codec.state"))
        self.script = subprocess.Popen(["bash", RUN_SH, TARVIK], env=env, stdout=subprocess.PIPE,
                                       text=True)
        self.addCleanup(self.stop)
        self.info = {}
        for line in self.script.stdout:
            for word in line.replace("'", " ").replace(",", " ").split():
                if word.startswith(":") and word[1:].rstrip(".").isdigit():
                    self.info["display"] = word.rstrip(".")
                elif word.startswith("localhost:") and "port" not in self.info:
                    self.info["port"] = int(word.split(":")[1].rstrip(".)"))
                elif word.startswith("/") and word.endswith("xauthority"):
                    self.info["xauthority"] = word
            if "password: " in line:
                self.info["password"] = line.split("password: ")[1].strip()
            if line.startswith("Close the panel"):
                break
        self.assertEqual(sorted(self.info), ["display", "password", "port", "xauthority"], self.info)
        self.owner_env = dict(env, DISPLAY=self.info["display"], XAUTHORITY=self.info["xauthority"])
        # The panel is ready for signals once its window shows.
        wait_until("the panel's window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Tarvik v.1.00$"],
            env=self.owner_env, capture_output=True).returncode == 0)

    def stop(self):
        if self.script.poll() is None:
            started = children(self.script.pid)
            self.script.terminate()
            try:
                self.script.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                for pid in [self.script.pid, *started]:
                    os.kill(pid, signal.SIGKILL)
                self.script.wait()
        self.script.stdout.close()

    def as_other_user(self, code):
        return subprocess.run([*OTHER_USER, PYTHON, "-c", code], capture_output=True, text=True,
                              env={"PATH": "/usr/bin:/bin", "HOME": "/nonexistent",
                                   "DISPLAY": self.info["display"]}, timeout=TIMEOUT)

    def test_only_the_user_reaches_the_display_and_the_vnc_server(self):
        connect_x = "from Xlib import display; display.Display()"
        owner = subprocess.run([PYTHON, "-c", connect_x], env=self.owner_env, capture_output=True, text=True)
        self.assertEqual(owner.returncode, 0, owner.stderr)

        other = self.as_other_user(connect_x)
        self.assertNotEqual(other.returncode, 0)
        self.assertIn("Authorization required", other.stderr)

        cookie = self.as_other_user(f"open({self.info['xauthority']!r}).read()")
        self.assertIn("PermissionError", cookie.stderr)
        self.assertEqual(os.stat(self.info["xauthority"]).st_mode & 0o077, 0)

        # RFB 3.8: the server lists its security types; 2 is the password
        # challenge, 1 would let anyone in.
        vnc = self.as_other_user(
            "import socket\n"
            f"s = socket.create_connection(('127.0.0.1', {self.info['port']}))\n"
            "version = s.recv(12); s.sendall(version)\n"
            "count = s.recv(1)[0]; print(version.decode().strip(), list(s.recv(count)))\n")
        self.assertEqual(vnc.stdout.strip(), "RFB 003.008 [2]", vnc.stderr)
        self.assertEqual(listening_addresses(self.info["port"]), {LOOPBACK_V4})
        self.assertEqual(len(self.info["password"]), 8)

    def closes_on(self, number):
        started = children(self.script.pid)
        self.assertGreaterEqual(len(started), 3, "Xvfb, x11vnc and the panel")
        os.kill(self.script.pid, number)
        self.assertEqual(self.script.wait(timeout=TIMEOUT), 0, "the panel's own exit code")
        self.assertEqual([p for p in started if alive(p)], [], "every process the script started has ended")
        with open(self.profile) as f:
            self.assertIn("WindowPos=", f.read(), "the close saved the window position")
        self.assertFalse(os.path.exists(os.path.dirname(self.info["xauthority"])))

    def test_sigterm_closes_the_panel_and_stops_the_servers(self):
        self.closes_on(signal.SIGTERM)

    def test_sigint_closes_the_panel_and_stops_the_servers(self):
        self.closes_on(signal.SIGINT)

    def test_sighup_closes_the_panel_and_stops_the_servers(self):
        self.closes_on(signal.SIGHUP)

if __name__ == "__main__":
    display_tools.require("Xvfb", "x11vnc", "xauth", "xdotool", "setpriv", modules=("Xlib",), root=True)
    RUN_SH, TARVIK = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main()
