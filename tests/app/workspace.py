"""A private profile folder, runtime folder and virtual codec for one test,
with the codec's trace and the profile file as a person's program left them."""

import os
import re
import shutil
import subprocess
import tempfile
import time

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


READ_ORDER = [6, 7, 2, 3, 4, 5, 18, 19, 0, 1, 13, 26]
REFRESH_ORDER = [6, 7, 0, 1, 2, 3, 4, 5, 18, 19, 13, 26]
BASE = 0x534
# Register values the codec holds when the panel starts.
CODEC = {0: 0x41, 1: 0x42, 2: 0x08, 3: 0x09, 4: 0x0a, 5: 0x8b, 6: 0x15, 7: 0x16,
         13: 0x30, 18: 0x0c, 19: 0x0d, 26: 0x25}


def register_accesses(ops):
    """Pairs an index write with the data access that follows it."""
    accesses = []
    for (_, d1, p1, v1), (_, d2, p2, v2) in zip(ops, ops[1:]):
        if d1 == "out" and p1 == BASE and p2 == BASE + 1:
            accesses.append((d2, v1, v2))
    return accesses


class Workspace:
    def __init__(self, codec_tool):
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

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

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
        """The profile the panel uses: a session on the virtual codec keeps one of its own."""
        name = "tarvik-virtual.ini" if self.env["TARVIK_PORTS"] == "virtual" else "tarvik.ini"
        return os.path.join(self.config, "tarvik", name)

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

