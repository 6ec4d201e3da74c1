"""The ports.conf the package installs, as shipped (every line a comment),
keeps the service's defaults: tarvik-portd serves the usual bases, as it does
without the file; uncommenting one base allows that base alone. Needs root
(the service accepts only a file root owns); skips with one line otherwise.
usage: ports_conf_sample_test.py TARVIK_PORTD SAMPLE"""

import grp
import os
import queue
import re
import subprocess
import sys
import tempfile
import threading
import unittest

SKIP_CODE = 77
USUAL_BASES = "0x530 0x534 0x604 0xe80 0xf40"


class PortsConfSample(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.work = work.name

    def served_bases(self, config):
        """The bases named in the service's start line, on the virtual backend."""
        service = subprocess.Popen(
            [PORTD, "--socket", os.path.join(self.work, "portd.sock"), "--backend", "virtual",
             "--state", os.path.join(self.work, "chip.state"), "--config", config,
             "--group", grp.getgrgid(os.getgid()).gr_name],
            stderr=subprocess.PIPE, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line) for line in service.stderr] + [lines.put("")],
                         daemon=True).start()
        said = [lines.get(timeout=10)]
        while said[-1] and "serving pairs at" not in said[-1]:  # notes on the file come first
            said.append(lines.get(timeout=10))
        service.terminate()  # the next start takes the same socket
        service.wait(timeout=10)
        match = re.search(r"serving pairs at (.*) for group ", said[-1])
        self.assertIsNotNone(match, said)
        return match.group(1)

    def copy_of_sample(self, edit=lambda text: text):
        config = os.path.join(self.work, "ports.conf")
        with open(SAMPLE) as sample, open(config, "w") as out:
            out.write(edit(sample.read()))
        os.chmod(config, 0o644)
        return config

    def test_the_sample_as_shipped_keeps_the_usual_bases(self):
        self.assertEqual(self.served_bases(self.copy_of_sample()), USUAL_BASES)
        self.assertEqual(self.served_bases(os.path.join(self.work, "absent.conf")), USUAL_BASES)

    def test_an_uncommented_base_is_the_only_one_allowed(self):
        config = self.copy_of_sample(lambda text: text.replace("\n#E80\n", "\nE80\n"))
        self.assertEqual(self.served_bases(config), "0xe80")


if __name__ == "__main__":
    PORTD, SAMPLE = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        print("SKIP: needs root (the service takes only a ports.conf that root owns)")
        sys.exit(SKIP_CODE)
    unittest.main(argv=sys.argv[:1])
