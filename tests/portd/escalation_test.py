#!/usr/bin/python3
# A copy of the panel given file capabilities, started by an unprivileged
# user with QT_PLUGIN_PATH naming a folder with a plugin that leaves a
# marker: it refuses to start and loads no plugin. The same copy without the
# capabilities loads the plugin, so the marker shows what it should.
# The copy and its folders lie in a scratch folder of their own that the
# unprivileged user can reach, wherever the build tree is.
# usage: escalation_test.py TARVIK MARKER_PLUGIN
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

TARVIK, PLUGIN = (os.path.abspath(path) for path in sys.argv[1:3])
del sys.argv[1:3]
UID = 1000


def mount_options(path):
    return subprocess.run(["findmnt", "-n", "-o", "OPTIONS", "-T", path], capture_output=True,
                          text=True).stdout.split(",")


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setcap"), "needs root and setcap")
class EscalationTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tarvik-escalation-")
        self.addCleanup(scratch.cleanup)
        work = self.work = scratch.name
        os.chmod(work, 0o755)
        for folder in ("bin", "plugins/generic", "runtime", "config", "marks"):
            os.makedirs(os.path.join(work, folder))
        shutil.copy(TARVIK, os.path.join(work, "bin", "tarvik"))
        shutil.copy(PLUGIN, os.path.join(work, "plugins", "generic"))
        for folder in ("runtime", "config", "marks"):
            os.chown(os.path.join(work, folder), UID, UID)
            os.chmod(os.path.join(work, folder), 0o700)
        self.panel = os.path.join(work, "bin", "tarvik")
        self.marker = os.path.join(work, "marks", "loaded")
        if "nosuid" in mount_options(work):
            self.skipTest(f"{work} is mounted nosuid: file capabilities would not apply")

    def start(self):
        work = self.work
        env = {"PATH": "/usr/bin:/bin", "QT_PLUGIN_PATH": os.path.join(work, "plugins"),
               "QT_QPA_GENERIC_PLUGINS": "marker", "QT_QPA_PLATFORM": "offscreen",
               "TARVIK_TEST_MARKER": self.marker, "TARVIK_PORTS": "virtual",
               "XDG_RUNTIME_DIR": os.path.join(work, "runtime"), "XDG_CONFIG_HOME": os.path.join(work, "config"),
               "TARVIK_VIRTUAL_CODEC": os.path.join(work, "runtime", "chip.state")}
        return subprocess.Popen(["setpriv", f"--reuid={UID}", f"--regid={UID}", "--clear-groups", "--",
                                 self.panel], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_with_file_capabilities_it_refuses_and_loads_nothing(self):
        subprocess.run(["setcap", "cap_sys_rawio+ep", self.panel], check=True)
        panel = self.start()
        out, err = panel.communicate(timeout=30)
        self.assertEqual(panel.returncode, 1, err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertIn("file capabilities", err)
        self.assertIn("tarvik-portd", err)
        self.assertFalse(os.path.exists(self.marker), "the plugin was loaded")

    def test_without_them_the_plugin_is_loaded(self):
        panel = self.start()
        try:
            for _ in range(300):
                if os.path.exists(self.marker) or panel.poll() is not None:
                    break
                time.sleep(0.05)  # polls for the marker; bounded
            self.assertTrue(os.path.exists(self.marker), panel.stderr.read() if panel.poll() is not None else "")
        finally:
            panel.kill()
            panel.communicate()


if __name__ == "__main__":
    unittest.main()
