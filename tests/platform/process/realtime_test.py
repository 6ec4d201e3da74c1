#!/usr/bin/python3
# Real-time priority without root: an unprivileged thread gets SCHED_FIFO
# from RLIMIT_RTPRIO, else from RealtimeKit over D-Bus (a stand-in service on
# a private dbus-daemon), else says its period may slip; a bus that takes
# the connection and never answers holds no one: the call gives up in time,
# and the text panel's lock thread runs and F10 closes it.
# Needs root: it makes a user of its own for the unprivileged side (the
# private dbus-daemon refuses a peer whose uid has no passwd entry) and
# removes it after, and it lets the stand-in set the policy.
# usage: realtime_test.py REALTIME_PROBE TARVIK_TEXT TARVIK_CODEC
import fcntl
import os
import pty
import pwd
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

PROBE, TARVIK_TEXT, CODEC = (os.path.abspath(path) for path in sys.argv[1:4])
del sys.argv[1:4]
HERE = os.path.dirname(os.path.abspath(__file__))
# One user per run, so that two runs at once keep theirs; a killed run's is removed by the next.
USER_PREFIX = "tarvik-rt-"
USER = f"{USER_PREFIX}{os.getpid()}"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def make_user():
    """A system user of the test's own; its uid, or a failure that says what is missing."""
    for entry in pwd.getpwall():
        run = entry.pw_name[len(USER_PREFIX):]
        if entry.pw_name.startswith(USER_PREFIX) and run.isdigit() and not os.path.exists(f"/proc/{run}"):
            subprocess.run(["userdel", entry.pw_name], capture_output=True)
    made = subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                           "--user-group", USER], capture_output=True, text=True)
    if made.returncode != 0:
        raise AssertionError("needs a passwd entry for the unprivileged side (the private dbus-daemon refuses a "
                             f"peer whose uid it cannot look up), and useradd {USER} failed: {made.stderr.strip()}")
    return pwd.getpwnam(USER).pw_uid


def as_user(uid, command, rtprio=0):
    """command as the test's user with no capability and the given RLIMIT_RTPRIO."""
    return ["prlimit", f"--rtprio={rtprio}", "setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
            "--inh-caps=-all", "--"] + command


class SilentBus:
    """A socket that takes connections and never says a word."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        os.chmod(path, 0o777)
        self.listener.listen(8)
        self.held = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:
                return

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


@unittest.skipUnless(os.geteuid() == 0, "needs root")
class RealtimeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.uid = make_user()

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["userdel", USER], capture_output=True)

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        os.chmod(self.scratch.name, 0o755)
        self.socket = os.path.join(self.scratch.name, "bus")
        config = os.path.join(self.scratch.name, "bus.conf")
        with open(config, "w") as out:
            out.write(BUS_CONFIG.format(path=self.socket))
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.bus.stdout.readline().strip()
        self.kit = None

    def tearDown(self):
        for process in (self.kit, self.bus):
            if process:
                process.kill()
                process.wait()
                process.stdout.close()
        self.scratch.cleanup()

    def start_kit(self, *options):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.kit = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_realtime_kit.py"), *options],
                                    stdout=subprocess.PIPE, text=True, env=env)
        self.assertEqual(self.kit.stdout.readline().strip(), "ready")

    def probe(self, rtprio=0, address=None):
        env = {"PATH": os.environ["PATH"], "DBUS_SYSTEM_BUS_ADDRESS": address or self.address}
        return subprocess.run(as_user(self.uid, [PROBE], rtprio), capture_output=True, text=True, env=env,
                              timeout=30)

    def silent_bus(self):
        path = os.path.join(self.scratch.name, "silent")
        bus = SilentBus(path)
        self.addCleanup(bus.close)
        return "unix:path=" + path

    def test_rtprio_limit_gives_fifo_without_the_bus(self):
        if subprocess.run(["prlimit", "--rtprio=5", "true"], capture_output=True).returncode != 0:
            self.skipTest("RLIMIT_RTPRIO cannot be raised here (no CAP_SYS_RESOURCE)")
        result = self.probe(rtprio=5, address="unix:path=/nonexistent")
        self.assertEqual(result.stdout, "fifo 1\nraised\n", result.stderr)
        self.assertEqual(result.stderr, "")

    def test_realtime_kit_grants_the_thread(self):
        self.start_kit()
        result = self.probe()
        self.assertEqual(result.stdout, "fifo 1\nraised\n", result.stderr)
        call = self.kit.stdout.readline().split()
        self.assertEqual(call[0], "call")
        self.assertEqual(call[2], "1", "the priority asked for")
        self.assertNotEqual(int(call[1]), 0, "a thread id")

    def test_refusal_says_the_period_may_slip(self):
        self.start_kit("--refuse")
        result = self.probe()
        self.assertEqual(result.stdout, "other\nnot raised\n")
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertIn("RealtimeKit refused", result.stderr)
        self.assertIn("lock period may slip under load", result.stderr)

    def test_no_bus_says_the_period_may_slip(self):
        result = self.probe(address="unix:path=/nonexistent")
        self.assertEqual(result.stdout, "other\nnot raised\n")
        self.assertIn("cannot reach the system bus", result.stderr)

    def test_a_bus_that_never_answers_is_given_up_on(self):
        result = self.probe(address=self.silent_bus())
        self.assertEqual(result.stdout, "other\nnot raised\n")
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertIn("the system bus gave no answer in time", result.stderr)

    def test_a_bus_that_never_answers_holds_neither_the_lock_thread_nor_the_close(self):
        home = os.path.join(self.scratch.name, "home")
        runtime = os.path.join(home, "run")
        os.makedirs(os.path.join(home, "config", "tarvik"))
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(home, "config", "tarvik", "tarvik-virtual.ini"), "w") as out:
            out.write("[Tarvik]\nBasePort=534\nLockRate=1\nDACLock=1\n")
        for folder, _, files in os.walk(home):
            for name in [folder] + [os.path.join(folder, f) for f in files]:
                os.chown(name, self.uid, self.uid)
        env = {"PATH": os.environ["PATH"], "TERM": "xterm-256color", "LANG": "C.UTF-8",
               "DBUS_SYSTEM_BUS_ADDRESS": self.silent_bus(), "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "XDG_RUNTIME_DIR": runtime, "TARVIK_PORTS": "virtual",
               "TARVIK_VIRTUAL_CODEC": os.path.join(runtime, "codec.state")}

        def codec(*args):
            return subprocess.run(as_user(self.uid, [CODEC, *args]), env=env, capture_output=True, text=True,
                                  timeout=30, check=True).stdout

        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        panel = subprocess.Popen(as_user(self.uid, [TARVIK_TEXT]), env=env, stdin=slave, stdout=slave,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True)
        os.close(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(panel.stderr.close)
        self.addCleanup(panel.wait)
        self.addCleanup(lambda: panel.poll() is None and panel.kill())
        screen = b""
        deadline = time.monotonic() + 20
        while b"F10 Close" not in screen and time.monotonic() < deadline:
            if select.select([master], [], [], 0.1)[0]:
                screen += os.read(master, 65536)
        self.assertIn(b"F10 Close", screen, "the main window")

        # The lock thread runs: an outside write is put back.
        held = codec("get", "6").strip()
        codec("poke", "6", "0x05")
        deadline = time.monotonic() + 20
        while codec("get", "6").strip() != held and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(codec("get", "6").strip(), held, "the lock overrules the write")

        os.write(master, b"\x1b[21~")  # F10
        try:
            self.assertEqual(panel.wait(timeout=10), 0, "F10 closes it: nothing waits on the bus")
        except subprocess.TimeoutExpired:
            panel.send_signal(signal.SIGKILL)
            self.fail("F10 did not close the panel: something waits on the bus")
        err = panel.stderr.read()
        self.assertIn("the system bus gave no answer in time", err)


if __name__ == "__main__":
    unittest.main()
