"""Each program started with standard descriptors closed: /dev/null takes
their places before anything else is opened, so that no lock, state file or
socket receives what the program prints.

usage: closed_fds_test.py TARVIK_TEXT TARVIK_CODEC TARVIK_PORTD [TARVIK]"""

import os
import pty
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "app"))
from workspace import Workspace, wait_until  # noqa: E402

TEXT, CODEC, PORTD = sys.argv[1:4]
GRAPHICAL = sys.argv[4] if len(sys.argv) > 4 else None


def closing(fds):
    def close():
        for fd in fds:
            os.close(fd)
    return close


class ClosedStandardDescriptors(unittest.TestCase):
    def setUp(self):
        self.w = Workspace(CODEC)
        self.addCleanup(self.w.close)
        self.w.codec("reset")

    def start(self, args, closed, env=None, **streams):
        process = subprocess.Popen(args, env=env or self.w.env, preexec_fn=closing(closed), **streams)
        self.addCleanup(lambda: (process.poll() is None and process.kill(), process.wait()))
        return process

    def where(self, process, fd):
        try:
            return os.readlink(f"/proc/{process.pid}/fd/{fd}")
        except OSError:
            return None

    def expect_null_on(self, process, closed):
        """Once the program runs, each closed descriptor is /dev/null."""
        wait_until("the descriptors to be filled", lambda: process.poll() is not None or all(
            self.where(process, fd) is not None for fd in closed))
        self.assertIsNone(process.poll(), "still running")
        self.assertEqual([self.where(process, fd) for fd in closed], ["/dev/null"] * len(closed))

    @staticmethod
    def children(process):
        with open(f"/proc/{process.pid}/task/{process.pid}/children") as f:
            return [int(pid) for pid in f.read().split()]

    def instance_lock(self):
        with open(os.path.join(self.w.runtime, "tarvik.lock"), "rb") as f:
            return f.read()

    def test_the_codec_tool(self):
        tool = self.start([CODEC, "trace", "--follow"], closed=(0, 1, 2))
        self.expect_null_on(tool, (0, 1, 2))
        with open(self.w.env["TARVIK_VIRTUAL_CODEC"], "rb") as f:
            self.assertEqual(f.read(4), b"TVCS", "the chip's file is whole")

    def test_the_text_panel_with_stderr_closed(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        env = dict(self.w.env, TERM="xterm-256color")
        os.makedirs(self.w.profile_path)  # unreadable: a line on stderr at start
        panel = self.start([TEXT], closed=(2,), env=env, stdin=slave, stdout=slave)
        os.close(slave)
        # While the screen is up fd 2 is the pipe to the relay, whose own fd 2 is the real stderr.
        relay = wait_until("the stderr relay", lambda: self.children(panel))[0]
        self.assertEqual(os.readlink(f"/proc/{relay}/fd/2"), "/dev/null")
        lock = [fd for fd in os.listdir(f"/proc/{panel.pid}/fd")
                if os.readlink(f"/proc/{panel.pid}/fd/{fd}").endswith("/tarvik.lock")]
        self.assertEqual(len(lock), 1)
        self.assertGreater(int(lock[0]), 2)
        panel.send_signal(signal.SIGTERM)
        self.assertEqual(panel.wait(timeout=20), 0)
        self.assertEqual(self.instance_lock(), b"", "nothing written into the instance lock")

    @unittest.skipUnless(GRAPHICAL, "built without Qt")
    def test_the_graphical_panel(self):
        env = dict(self.w.env, QT_QPA_PLATFORM="offscreen")
        os.makedirs(self.w.profile_path)
        panel = self.start([GRAPHICAL], closed=(0, 1, 2), env=env)
        self.expect_null_on(panel, (0, 1, 2))
        panel.send_signal(signal.SIGTERM)
        self.assertEqual(panel.wait(timeout=20), 0)
        self.assertEqual(self.instance_lock(), b"", "nothing written into the instance lock")

    @unittest.skipUnless(os.geteuid() == 0, "the port service starts as root")
    def test_the_port_service(self):
        socket = os.path.join(self.w.root, "portd.sock")
        os.chmod(self.w.root, 0o755)  # its user reaches the socket's folder
        service = self.start([PORTD, "--socket", socket, "--backend", "virtual", "--state",
                              os.path.join(self.w.root, "portd.state")], closed=(0, 1, 2))
        self.expect_null_on(service, (0, 1, 2))
        wait_until("the socket", lambda: os.path.exists(socket))
        self.assertIsNone(service.poll(), "still serving")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
