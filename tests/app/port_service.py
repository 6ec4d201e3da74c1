"""tarvik-portd by hand, as root, on the virtual chip of a workspace: started,
stopped (the socket stays behind, as it does after a by-hand run), frozen
with SIGSTOP and started again on the same socket and chip, as a package
upgrade restarts it under a running panel."""

import os
import signal
import subprocess

from workspace import TIMEOUT


class PortService:
    def __init__(self, portd, workspace):
        self.portd = portd
        self.socket = os.path.join(workspace.root, "portd.sock")
        self.state = workspace.env["TARVIK_VIRTUAL_CODEC"]
        self.config = os.path.join(workspace.root, "no-ports.conf")  # absent: the usual bases
        self.process = None
        self.log = []

    def start(self):
        self.process = subprocess.Popen([self.portd, "--socket", self.socket, "--backend", "virtual",
                                         "--state", self.state, "--config", self.config],
                                        stderr=subprocess.PIPE, text=True)
        # Notes (such as the missing ports.conf) come before the line that says it serves.
        for _ in range(5):
            line = self.process.stderr.readline()
            if "serving pairs at" in line:
                return
            self.log.append(line.rstrip("\n"))
            if not line:
                break
        raise AssertionError("tarvik-portd did not start: " + " / ".join(self.log))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=TIMEOUT)
        self.log += self.process.stderr.read().splitlines()
        self.process.stderr.close()
        self.process = None

    def freeze(self, frozen=True):
        self.process.send_signal(signal.SIGSTOP if frozen else signal.SIGCONT)

    def close(self):
        if self.process:
            self.freeze(False)
            self.stop()

    def client_env(self, env):
        """The environment of a panel or tool that reaches the chip through the service."""
        return dict(env, TARVIK_PORTS="hardware", TARVIK_PORTD_SOCKET=self.socket)
