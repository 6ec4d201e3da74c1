#!/usr/bin/python3
# Real-time priority without root: an unprivileged thread gets SCHED_FIFO
# from RLIMIT_RTPRIO, else from RealtimeKit over the D-Bus wire protocol (a
# stand-in service on a private dbus-daemon), else says its period may slip.
# Needs root (to become uid 1000 and to let the stand-in set the policy).
import os
import subprocess
import sys
import tempfile
import unittest

PROBE = sys.argv.pop(1)
HERE = os.path.dirname(os.path.abspath(__file__))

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


def as_user(command, rtprio=0):
    """command as uid 1000 with no capability and the given RLIMIT_RTPRIO."""
    return ["prlimit", f"--rtprio={rtprio}", "setpriv", "--reuid=1000", "--regid=1000", "--clear-groups",
            "--inh-caps=-all", "--"] + command


@unittest.skipUnless(os.geteuid() == 0, "needs root")
class RealtimeTest(unittest.TestCase):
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

    def probe(self, rtprio=0, bus=True):
        env = {"PATH": os.environ["PATH"],
               "DBUS_SYSTEM_BUS_ADDRESS": self.address if bus else "unix:path=/nonexistent"}
        return subprocess.run(as_user([PROBE], rtprio), capture_output=True, text=True, env=env, timeout=30)

    def test_rtprio_limit_gives_fifo_without_the_bus(self):
        if subprocess.run(["prlimit", "--rtprio=5", "true"], capture_output=True).returncode != 0:
            self.skipTest("RLIMIT_RTPRIO cannot be raised here (no CAP_SYS_RESOURCE)")
        result = self.probe(rtprio=5, bus=False)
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
        result = self.probe(bus=False)
        self.assertEqual(result.stdout, "other\nnot raised\n")
        self.assertIn("cannot reach the system bus", result.stderr)


if __name__ == "__main__":
    unittest.main()
