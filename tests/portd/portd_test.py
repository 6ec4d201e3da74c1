#!/usr/bin/python3
# tarvik-portd on the virtual backend, started by hand as root or through
# socket activation: requests that break the rules are refused with a reason
# while the connection and the service go on; only root and the group's
# members get in; ports.conf is checked; and with two tool loops and the
# lock thread at 1 ms on one chip, the replayed trace shows every data access
# in the register its own client selected.
# usage: portd_test.py TARVIK_PORTD TARVIK_CODEC LOCK_CLIENT
import grp
import os
import queue
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

PORTD, CODEC, LOCK_CLIENT = (os.path.abspath(path) for path in sys.argv[1:4])
del sys.argv[1:4]

MAGIC = 0x31445054
REQUEST = struct.Struct("<IHBBHBB")
REPLY = struct.Struct("<BB6x120s")
OPEN, WRITE, READ = 1, 2, 3
OK, REFUSED = 0, 1
AUDIO = grp.getgrnam("audio").gr_gid
OUTSIDER = 1000  # a uid in no group


def request(op, index=0, value=0, base=0, magic=MAGIC, size=REQUEST.size, reserved=0):
    return REQUEST.pack(magic, size, op, index, base, value, reserved)


class Connection:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(path)

    def send(self, data):
        self.sock.sendall(data)
        reply = b""
        while len(reply) < REPLY.size:
            chunk = self.sock.recv(REPLY.size - len(reply))
            if not chunk:
                raise ConnectionError("the service closed the connection")
            reply += chunk
        status, value, reason = REPLY.unpack(reply)
        return status, value, reason.split(b"\0")[0].decode()

    def open(self, base=0x534):
        return self.send(request(OPEN, base=base))

    def read(self, index):
        return self.send(request(READ, index))

    def write(self, index, value):
        return self.send(request(WRITE, index, value))

    def close(self):
        self.sock.close()


class Service:
    """tarvik-portd on a fresh virtual chip; its stderr lines are collected."""

    def __init__(self, work, config=None, activated_mode=None, group="audio"):
        self.socket = os.path.join(work, "portd.sock")
        self.state = os.path.join(work, "chip.state")
        args = [PORTD, "--socket", self.socket, "--backend", "virtual", "--state", self.state,
                "--group", group, "--config", config or os.path.join(work, "no-ports.conf")]
        if activated_mode is None:
            self.process = subprocess.Popen(args, stderr=subprocess.PIPE, text=True)
        else:
            self.process = self.activate(args, activated_mode)
        self.lines = queue.Queue()
        threading.Thread(target=self.collect, daemon=True).start()
        self.first = self.line()

    def activate(self, args, mode):
        """systemd's protocol: the bound socket as descriptor 3, LISTEN_PID and LISTEN_FDS."""
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.socket)
        os.chmod(self.socket, mode)
        listener.listen(16)

        # The shell's $$ is the pid that exec keeps.
        wrapper = ["sh", "-c", 'LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" "$@"']
        process = subprocess.Popen(wrapper + args, stderr=subprocess.PIPE, text=True,
                                   preexec_fn=lambda: os.dup2(listener.fileno(), 3), pass_fds=(3,))
        listener.close()
        return process

    def collect(self):
        for line in self.process.stderr:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def line(self, timeout=10):
        return self.lines.get(timeout=timeout)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def tool(service, *args, user=None, groups=(), ports="hardware"):
    env = {"PATH": "/usr/bin:/bin", "TARVIK_PORTS": ports, "TARVIK_PORTD_SOCKET": service.socket,
           "TARVIK_VIRTUAL_CODEC": service.state}
    command = [CODEC, *args]
    if user is not None:
        group_list = ",".join(str(g) for g in groups)
        command = ["setpriv", f"--reuid={user}", f"--regid={user}",
                   f"--groups={group_list}" if groups else "--clear-groups", "--"] + command
    return subprocess.run(command, capture_output=True, text=True, env=env, timeout=30)


@unittest.skipUnless(os.geteuid() == 0, "starts the service as root")
class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.work = self.scratch.name
        os.chmod(self.work, 0o755)
        self.services = []

    def tearDown(self):
        for service in self.services:
            service.stop()
        self.scratch.cleanup()

    def start(self, **options):
        service = Service(self.work, **options)
        self.services.append(service)
        self.assertIn("serving pairs at", service.first)
        return service

    def assertUsable(self, connection, other):
        self.assertEqual(connection.open(), (OK, 0, ""))
        self.assertEqual(connection.read(12)[:2], (OK, 0xCA), "the virtual chip in MODE 2")
        self.assertEqual(other.write(6, 0x15)[0], OK)
        self.assertEqual(other.read(6), (OK, 0x15, ""))

    def test_bad_requests_are_refused_and_the_connection_goes_on(self):
        service = self.start()
        junk = request(WRITE, 6, 0x3F)  # skipped as part of the oversized request, never done
        cases = [
            ("wrong magic", request(READ, 6, magic=0xDEADBEEF), "not this protocol's version"),
            ("size too small", request(READ, 6, size=8), "malformed request: 8 bytes"),
            ("oversized", request(READ, 6, size=REQUEST.size + 8 * len(junk)) + 8 * junk, "malformed request: 108 bytes"),
            ("reserved byte", request(READ, 6, reserved=1), "reserved byte set"),
            ("unknown request", request(9, 6), "unknown request 9"),
            ("pair not allowed", request(OPEN, base=0x388), "pair 0x388-0x389 is not allowed"),
            ("pair of the port space's end", request(OPEN, base=0xFFFF), "pair 0xffff-0x10000 is not allowed"),
            ("write to the mode register", request(WRITE, 12, 0x00), "I12 (the mode register) is never written"),
            ("write to an identification register", request(WRITE, 25, 0x00), "I25 may not be written"),
            ("write to an unmanaged register", request(WRITE, 8, 0x00), "I8 may not be written"),
            ("read of an unmanaged register", request(READ, 9), "I9 may not be read"),
            ("index beyond the chip", request(READ, 200), "I200 may not be read"),
        ]
        connection, other = Connection(service.socket), Connection(service.socket)
        self.assertEqual(other.open(), (OK, 0, ""))
        for name, data, reason in cases:
            with self.subTest(name):
                self.assertEqual(connection.open(), (OK, 0, ""))
                status, _, said = connection.send(data)
                self.assertEqual(status, REFUSED)
                self.assertIn(reason, said)
                self.assertEqual(service.line(), f"tarvik-portd: uid 0 refused: {said}")
                self.assertUsable(connection, other)
        self.assertEqual(connection.read(12)[:2], (OK, 0xCA), "the refused write left I12 alone")
        self.assertNotEqual(other.read(6)[1], 0x3F, "the skipped bytes were not taken as a request")

        fresh = Connection(service.socket)
        self.assertEqual(fresh.read(6), (REFUSED, 0, "no port pair open"))
        self.assertEqual(fresh.open(0x388)[0], REFUSED)
        self.assertEqual(fresh.read(6), (REFUSED, 0, "no port pair open"), "a refused open leaves no pair")

    def test_a_client_that_stalls_or_leaves_mid_request_harms_no_one(self):
        service = self.start()
        stalled, leaving, flooding = (Connection(service.socket) for _ in range(3))
        stalled.sock.sendall(request(READ, 6)[:5])
        leaving.sock.sendall(request(READ, 6)[:7])
        leaving.close()
        flooding.sock.sendall(request(READ, 6, size=60000) + b"\0" * 100)  # declares more than it sends
        other = Connection(service.socket)
        self.assertEqual(other.open(), (OK, 0, ""))
        for value in range(50):
            self.assertEqual(other.write(7, value), (OK, 0, ""))
            self.assertEqual(other.read(7), (OK, value, ""))
        stalled.close()
        flooding.close()
        self.assertIsNone(service.process.poll())
        self.assertEqual(Connection(service.socket).open(), (OK, 0, ""))

    def test_the_socket_admits_root_and_the_group_only(self):
        service = self.start()
        info = os.stat(service.socket)
        self.assertEqual((info.st_mode & 0o777, info.st_gid), (0o660, AUDIO))
        self.assertEqual(tool(service, "set", "6", "0x21").returncode, 0)
        member = tool(service, "get", "6", user=OUTSIDER, groups=[AUDIO])
        self.assertEqual((member.returncode, member.stdout, member.stderr), (0, "0x21\n", ""))
        outsider = tool(service, "get", "6", user=OUTSIDER)
        self.assertEqual(outsider.returncode, 1)
        self.assertIn("no access to I/O ports 0x534-0x535: port service", outsider.stderr)
        self.assertIn("Permission denied", outsider.stderr)

    def test_peer_credentials_refuse_a_client_outside_the_group(self):
        service = self.start(activated_mode=0o666)  # the socket lets anyone connect: the credentials decide
        outsider = tool(service, "get", "6", user=OUTSIDER)
        self.assertEqual(outsider.returncode, 1)
        self.assertEqual(outsider.stdout, "")
        self.assertIn("port service: uid 1000 is not in group audio", outsider.stderr)
        self.assertEqual(service.line(), "tarvik-portd: uid 1000 refused: uid 1000 is not in group audio")
        member = tool(service, "get", "12", user=OUTSIDER, groups=[AUDIO])
        self.assertEqual((member.returncode, member.stdout), (0, "0xca\n"), member.stderr)

    def test_the_service_settles_into_an_unprivileged_user(self):
        service = self.start()
        with open(f"/proc/{service.process.pid}/status") as file:
            status = file.read()
        fields = dict(line.split(":\t", 1) for line in status.splitlines() if ":\t" in line)
        self.assertNotEqual(fields["Uid"].split()[0], "0")
        self.assertNotIn("\t0\t", "\t" + fields["Uid"] + "\t", "no root uid left")
        self.assertEqual(int(fields["CapEff"], 16), 0, "the virtual backend keeps no capability")
        self.assertEqual(int(fields["CapPrm"], 16), 0)
        self.assertEqual(int(fields["CapBnd"], 16), 1 << 17, "CAP_SYS_RAWIO alone is left to the bounding set")
        self.assertEqual(fields["NoNewPrivs"].strip(), "1")

    def test_ports_conf(self):
        config = os.path.join(self.work, "ports.conf")
        cases = [
            ("writable by others", "534\n", 0, 0o666, "must be owned by root and writable by no one else"),
            ("owned by a user", "534\n", OUTSIDER, 0o644, "must be owned by root and writable by no one else"),
            ("not a base", "# bases\n534\nzz\n", 0, 0o644, "ports.conf:3: not a base port"),
            ("the port space's end", "ffff\n", 0, 0o644, "ports.conf:1: not a base port"),
        ]
        for name, text, owner, mode, says in cases:
            with self.subTest(name):
                with open(config, "w") as out:
                    out.write(text)
                os.chown(config, owner, 0)
                os.chmod(config, mode)
                run = subprocess.run([PORTD, "--socket", os.path.join(self.work, "s"), "--backend", "virtual",
                                      "--state", os.path.join(self.work, "chip.state"), "--config", config],
                                     capture_output=True, text=True, timeout=10)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertIn(says, run.stderr)

        with open(config, "w") as out:
            out.write("# the card's jumpers\n  388  # FM base, for this test\n\n")
        os.chown(config, 0, 0)
        os.chmod(config, 0o644)
        service = self.start(config=config)
        self.assertIn("serving pairs at 0x388 ", service.first)
        connection = Connection(service.socket)
        self.assertEqual(connection.open(0x388), (OK, 0, ""))
        self.assertEqual(connection.open(0x534)[0], REFUSED, "only the listed pairs")

    def test_every_data_access_lands_in_the_register_its_client_selected(self):
        service = self.start()
        # Each client's bytes name it (bits 7-6) and the register it meant (bits 5-4, a slot in its row).
        registers = {1: [0, 1, 2, 3], 2: [4, 5, 13, 26], 3: [6, 7, 18, 19]}  # 3: the lock thread
        before = tool(service, "trace", ports="virtual").stdout.split()
        start = int(before[-7]) if before else 0
        lock = subprocess.Popen([LOCK_CLIENT] + [f"{reg}={3 << 6 | slot << 4:x}" for slot, reg in
                                                 enumerate(registers[3])],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                env={"TARVIK_PORTS": "hardware", "TARVIK_PORTD_SOCKET": service.socket})
        self.assertEqual(lock.stdout.readline(), "running\n")

        def loop(client):
            for n in range(150):
                slot = n % 4
                value = client << 6 | slot << 4 | n & 0xF
                if tool(service, "set", str(registers[client][slot]), hex(value)).returncode != 0:
                    return
        loops = [threading.Thread(target=loop, args=(client,)) for client in (1, 2)]
        for thread in loops:
            thread.start()
        for thread in loops:
            thread.join()
        for reg in registers[3]:  # an outside write the lock thread overrules
            self.assertEqual(tool(service, "set", str(reg), "0x00").returncode, 0)
        settled = False
        while not settled:
            settled = all(tool(service, "get", str(reg)).stdout.strip() == hex(3 << 6 | slot << 4)
                          for slot, reg in enumerate(registers[3]))
        lock.stdin.close()
        self.assertEqual(lock.wait(timeout=10), 0)

        trace = tool(service, "trace", "--after", str(start), ports="virtual").stdout.splitlines()
        seqs = [int(line.split()[0]) for line in trace]
        self.assertEqual(seqs, list(range(start + 1, start + 1 + len(seqs))), "the trace kept every operation")
        selected, counts = None, {1: 0, 2: 0, 3: 0}
        for line in trace:
            seq, _, _, _, direction, port, value = line.split()
            port, value = int(port, 16), int(value, 16)
            if port == 0x534 and direction == "out":
                selected = value & 0x1F
            elif port == 0x535 and direction == "out" and value:
                client, slot = value >> 6, value >> 4 & 3
                self.assertEqual(registers[client][slot], selected, f"seq {seq}: 0x{value:02x} in I{selected}")
                counts[client] += 1
        self.assertEqual((counts[1], counts[2]), (150, 150), "every tool write was traced")
        self.assertGreater(counts[3], 4 * 100, "the lock thread rewrote many times")


if __name__ == "__main__":
    unittest.main()
