#!/usr/bin/python3
# tarvik-portd on the virtual backend, started by hand as root or through
# socket activation: requests that break the rules are refused with a reason
# while the connection and the service go on; only root and the group's
# members get in; ports.conf is checked; and with two tool loops and the
# lock thread at 1 ms on one chip, the replayed trace shows every data access
# in the register its own client selected. Also: batches, the limits on
# connections, the budget and the log, the options and the socket's path.
# Under floods (of connections, of subordinate uids) every other member and
# root are still served, a busy service holds a lock up only while it is
# busy, and watchers hear of other clients' changes.
# usage: portd_test.py TARVIK_PORTD TARVIK_CODEC LOCK_CLIENT SWAP_AFTER_BIND CHANGES_CLIENT
import fcntl
import grp
import itertools
import os
import queue
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from portd_client import (BATCH_MAX, BUSY, CHANGED, COMMON_REPLY, MAGIC, OK, OPEN, READ, REFUSED, REQUEST, WRITE,
                          WRITE_BATCH, Connection, batch, request)

PORTD, CODEC, LOCK_CLIENT, SWAP_AFTER_BIND, CHANGES_CLIENT = (os.path.abspath(path) for path in sys.argv[1:6])
del sys.argv[1:6]
CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "portd_client.py")

AUDIO = grp.getgrnam("audio").gr_gid
OUTSIDER = 1000  # a uid in no group
MEMBER = 54321   # the first of the uids made members with setpriv
PER_USER, IN_ALL = 8, 64  # the service's connection limits
ACCESSES_PER_SECOND, BURST = 20000, 200  # each user's budget
QUEUED_LINES = 64  # the log lines that wait while nobody reads the log
# A member with subordinate uids, in a private /etc of the test's own.
OWNER, OWNER_NAME, SUBORDINATES = 54400, "tarvik-subuid-test", 300000


class Service:
    """tarvik-portd on a fresh virtual chip; its stderr lines are collected
    (with `collect` off, the test reads the pipe itself)."""

    def __init__(self, work, config=None, activated_mode=None, group="audio", socket_path=None, collect=True,
                 cwd=None, prefix=()):
        self.socket = socket_path or os.path.join(work, "portd.sock")
        self.state = os.path.join(work, "chip.state")
        args = [*prefix, PORTD, "--socket", self.socket, "--backend", "virtual", "--state", self.state,
                "--group", group, "--config", config or os.path.join(work, "no-ports.conf")]
        if activated_mode is None:
            self.process = subprocess.Popen(args, stderr=subprocess.PIPE, text=True, cwd=cwd)
        else:
            self.process = self.activate(args, activated_mode)
        self.lines = queue.Queue()
        self.notes, self.first = [], None
        if collect:
            threading.Thread(target=self.collect, daemon=True).start()
        read = self.line if collect else lambda: self.process.stderr.readline().rstrip("\n") or None
        for line in iter(read, None):
            if "serving pairs at" in line:
                self.first = line
                break
            self.notes.append(line)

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

    def line_with(self, text, timeout=10):
        """The next line that holds `text`; the lines before it are returned too."""
        passed = []
        while True:
            line = self.line(timeout)
            if line is None or text in line:
                return line, passed
            passed.append(line)

    def trace(self, after=0):
        run = subprocess.run([CODEC, "trace", "--after", str(after)], capture_output=True, text=True, timeout=30,
                             env={"TARVIK_PORTS": "virtual", "TARVIK_VIRTUAL_CODEC": self.state})
        return [line.split() for line in run.stdout.splitlines()]

    def last_seq(self):
        trace = self.trace()
        return int(trace[-1][0]) if trace else 0

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)


class Member:
    """portd_client.py as a member of the group with its own uid."""

    def __init__(self, work, uid, *args, groups=None, enter=(), namespaced=False):
        """`enter`: a prefix that enters a mount namespace; `namespaced`: the client runs as root of a
        user namespace of its own, its uids the member's subordinate ones."""
        client = os.path.join(work, "portd_client.py")
        if not os.path.exists(client):
            shutil.copy(CLIENT, client)
        own = ["unshare", "--map-auto", "--map-root-user", "--"] if namespaced else []
        self.process = subprocess.Popen([*enter, *as_member(uid, [*own, sys.executable, client, *args],
                                                            groups or [AUDIO])],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def lines_until(self, last):
        lines = []
        while (line := self.process.stdout.readline().rstrip("\n")) != last:
            if not line:
                raise AssertionError(f"the client ended before {last!r}: {lines}")
            lines.append(line)
        return lines

    def closed(self):
        self.process.stdin.write("check\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline().split()
        return [] if line == ["none"] else [int(at) for at in line]

    def end(self):
        self.process.stdin.close()
        output = self.process.stdout.read()
        self.process.wait(timeout=30)
        return output


def as_member(uid, command, groups=(AUDIO,)):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", f"--groups={','.join(str(g) for g in groups)}", "--",
            *command]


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
        self.services, self.members = [], []

    def tearDown(self):
        for member in self.members:
            if member.process.poll() is None:
                member.process.kill()
            member.process.wait(timeout=10)
        for service in self.services:
            service.stop()
        self.scratch.cleanup()

    def start(self, **options):
        service = Service(self.work, **options)
        self.services.append(service)
        self.assertIsNotNone(service.first, f"the service did not start: {service.notes}")
        return service

    def member(self, uid, *args, **options):
        member = Member(self.work, uid, *args, **options)
        self.members.append(member)
        return member

    def run_portd(self, *args, cwd=None):
        return subprocess.run([PORTD, *args], capture_output=True, text=True, timeout=10, cwd=cwd)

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
            ("the protocol's last version", request(READ, 6, magic=0x31445054), "must be of one version"),
            ("size too small", request(READ, 6, size=8), "malformed request: 8 bytes"),
            ("oversized", request(READ, 6, size=REQUEST.size + 8 * len(junk)) + 8 * junk, "malformed request: 108 bytes"),
            ("reserved byte", request(READ, 6, reserved=1), "reserved byte set"),
            ("unknown request", request(9, 6), "unknown request 9"),
            ("pair not allowed", request(OPEN, base=0x388), "pair 0x388-0x389 is not allowed (see ports.conf)"),
            ("pair of the port space's end", request(OPEN, base=0xFFFF), "pair 0xffff-0x10000 is not allowed"),
            ("write to the mode register", request(WRITE, 12, 0x00), "I12 (the mode register) is never written"),
            ("write to an identification register", request(WRITE, 25, 0x00), "I25 may not be written"),
            ("write to an unmanaged register", request(WRITE, 8, 0x00), "I8 may not be written"),
            ("read of an unmanaged register", request(READ, 9), "I9 may not be read"),
            ("index beyond the chip", request(READ, 200), "I200 may not be read"),
        ]
        connection, other = Connection(service.socket), Connection(service.socket)
        self.assertEqual(other.open(), (OK, 0, ""))
        for number, (name, data, reason) in enumerate(cases):
            with self.subTest(name):
                self.assertEqual(connection.open(), (OK, 0, ""))
                # Another version's request gets the reply's part that every version shares.
                ours = data[:4] == MAGIC.to_bytes(4, "little")
                status, _, said = connection.send(data, size=None if ours else COMMON_REPLY)
                self.assertEqual(status, REFUSED)
                self.assertIn(reason, said)
                if number < 3:  # the first few of a connection are logged
                    self.assertEqual(service.line(), f"tarvik-portd: uid 0 refused: {said}")
                self.assertUsable(connection, other)
        self.assertEqual(connection.read(12)[:2], (OK, 0xCA), "the refused write left I12 alone")
        self.assertNotEqual(other.read(6)[1], 0x3F, "the skipped bytes were not taken as a request")
        connection.close()
        self.assertEqual(service.line(), "tarvik-portd: uid 0: 10 more refusals on one connection not logged")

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
        half_batch = Connection(service.socket)
        half_batch.sock.sendall(batch([(6, 1)])[:20])
        other = Connection(service.socket)
        self.assertEqual(other.open(), (OK, 0, ""))
        for value in range(50):
            self.assertEqual(other.write(7, value), (OK, 0, ""))
            self.assertEqual(other.read(7), (OK, value, ""))
        stalled.close()
        flooding.close()
        self.assertIsNone(service.process.poll())
        self.assertEqual(Connection(service.socket).open(), (OK, 0, ""))

    def test_a_batch_is_written_in_order_with_no_other_access_between(self):
        service = self.start()
        # The lock rewrite's twelve registers; each value names its batch (bits 7-4) and entry (bits 3-0).
        order = [6, 7, 2, 3, 4, 5, 18, 19, 0, 1, 13, 26]
        writer, other = Connection(service.socket), Connection(service.socket)
        self.assertEqual(writer.open(), (OK, 0, ""))
        self.assertEqual(other.open(), (OK, 0, ""))
        start = service.last_seq()
        done = threading.Event()

        def meddle():  # single writes of 0x00 to I6, as fast as the service takes them
            while not done.is_set():
                self.assertEqual(other.write(6, 0x00)[0], OK)
        meddler = threading.Thread(target=meddle)
        meddler.start()
        try:
            for number in range(1, 16):
                writes = [(reg, number << 4 | entry) for entry, reg in enumerate(order)]
                self.assertEqual(writer.send(batch(writes)), (OK, len(order), ""))
        finally:
            done.set()
            meddler.join()
        self.assertEqual(writer.send(batch([(13, 0x3C)])), (OK, 1, ""), "a batch of one")
        self.assertEqual(writer.read(13), (OK, 0x3C, ""))

        trace = [(port, value) for _, _, _, _, direction, port, value in service.trace(start)
                 if direction == "out"]
        operations = [(int(port, 16), int(value, 16)) for port, value in trace]
        for number in range(1, 16):
            expected = [op for entry, reg in enumerate(order) for op in ((0x534, reg), (0x535, number << 4 | entry))]
            self.assertTrue(any(operations[at:at + len(expected)] == expected for at in range(len(operations))),
                            f"batch {number} in one piece, in its order")
        self.assertGreater(operations.count((0x535, 0x00)), 0, "the other client wrote meanwhile")

    def test_a_refused_batch_writes_nothing(self):
        service = self.start()
        good = [(6, 0x11), (7, 0x12)]
        junk = request(WRITE, 6, 0x3F)
        cases = [
            ("the mode register in it", batch(good + [(12, 0x00)]), "batch entry 3: I12 (the mode register) is never written"),
            ("an unmanaged register in it", batch([(8, 0x00)] + good), "batch entry 1: I8 may not be written"),
            ("an identification register", batch(good + [(25, 0)]), "batch entry 3: I25 may not be written"),
            ("an index beyond the chip", batch(good + [(200, 0)]), "batch entry 3: I200 may not be written"),
            ("a count of 0", batch(good, count=0), "a batch has 1 to 12 writes, not 0"),
            ("a count of 13", batch(good, count=13), "a batch has 1 to 12 writes, not 13"),
            ("an entry past the count", batch(good, padding=[(7, 0x40)]), "malformed batch: entry 4, past the count, is set"),
            ("a short batch", batch(good, size=20)[:20], "malformed request: 20 bytes, a batch has 36"),
            ("a batch header alone", request(WRITE_BATCH, value=1), "malformed request: 12 bytes, a batch has 36"),
            ("an oversized batch", batch(good, size=36 + 4 * len(junk)) + 4 * junk,
             "malformed request: 84 bytes, a batch has 36"),
        ]
        connection = Connection(service.socket)
        self.assertEqual(connection.send(batch(good)), (REFUSED, 0, "no port pair open"))
        self.assertEqual(connection.open(), (OK, 0, ""))
        for name, data, reason in cases:
            with self.subTest(name):
                start = service.last_seq()
                status, _, said = connection.send(data)
                self.assertEqual((status, said), (REFUSED, reason))
                self.assertEqual(service.trace(start), [], "no port operation")
                self.assertEqual(connection.read(6)[0], OK, "the connection keeps step")
        self.assertNotEqual(connection.read(6)[1], 0x3F, "the skipped bytes were not taken as a request")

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
        many = list(range(3000, 3300))  # more supplementary groups than a small buffer takes
        cases = [
            ("in the group", [AUDIO]),
            ("the group last of 301", many + [AUDIO]),
            ("the group first of 301", [AUDIO] + many),
        ]
        for name, groups in cases:
            with self.subTest(name):
                member = tool(service, "get", "12", user=OUTSIDER, groups=groups)
                self.assertEqual((member.returncode, member.stdout), (0, "0xca\n"), member.stderr)
        outsider = tool(service, "get", "12", user=OUTSIDER, groups=many)
        self.assertIn("port service: uid 1000 is not in group audio", outsider.stderr, "300 groups, none audio")

    def test_the_service_settles_into_an_unprivileged_user(self):
        service = self.start()
        threads = os.listdir(f"/proc/{service.process.pid}/task")
        self.assertGreater(len(threads), 1, "the log's writer thread runs")
        for thread in threads:
            with self.subTest(thread=thread), open(f"/proc/{service.process.pid}/task/{thread}/status") as file:
                fields = dict(line.split(":\t", 1) for line in file.read().splitlines() if ":\t" in line)
                self.assertNotEqual(fields["Uid"].split()[0], "0")
                self.assertNotIn("\t0\t", "\t" + fields["Uid"] + "\t", "no root uid left")
                self.assertEqual(int(fields["CapEff"], 16), 0, "the virtual backend keeps no capability")
                self.assertEqual(int(fields["CapPrm"], 16), 0)
                self.assertEqual(int(fields["CapBnd"], 16), 1 << 17, "CAP_SYS_RAWIO alone is left to the bounding set")
                self.assertEqual(fields["NoNewPrivs"].strip(), "1")

    def write_config(self, text, owner=0, mode=0o644):
        config = os.path.join(self.work, "ports.conf")
        with open(config, "w") as out:
            out.write(text)
        os.chown(config, owner, 0)
        os.chmod(config, mode)
        return config

    def test_ports_conf_refusals(self):
        config = os.path.join(self.work, "ports.conf")
        target = os.path.join(self.work, "real.conf")
        cases = [
            ("writable by others", "534\n", 0, 0o666, "ports.conf: must be owned by root and writable by no one else"),
            ("owned by a user", "534\n", OUTSIDER, 0o644, "ports.conf: must be owned by root and writable by no one else"),
            ("not a base", "# bases\n534\nzz\n", 0, 0o644, "ports.conf:3: not a base port (hex, 1 to FFFE): zz\n"),
            ("the port space's end", "0xffff\n", 0, 0o644, "ports.conf:1: not a base port (hex, 1 to FFFE): 0xffff\n"),
            ("a prefix alone", "0x\n", 0, 0o644, "ports.conf:1: not a base port"),
            ("an over-long line, cut and escaped", "534\n\x1b[31m" + "9" * 5000 + "\n", 0, 0o644,
             "ports.conf:2: not a base port (hex, 1 to FFFE): \\x1b[31m" + "9" * 35 + "...\n"),
            ("a link", None, 0, 0o644, "ports.conf: is a symbolic link; the service follows none"),
        ]
        for name, text, owner, mode, says in cases:
            with self.subTest(name):
                if os.path.lexists(config):
                    os.unlink(config)
                if text is None:
                    self.write_config("534\n")
                    os.rename(config, target)
                    os.symlink(target, config)
                else:
                    self.write_config(text, owner, mode)
                run = self.run_portd("--socket", os.path.join(self.work, "s"), "--backend", "virtual",
                                     "--state", os.path.join(self.work, "chip.state"), "--config", config)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertIn(says, run.stderr)
                self.assertTrue(run.stderr.isprintable() or run.stderr[:-1].isprintable(), run.stderr)

    def test_ports_conf_forms_duplicates_and_none_listed(self):
        config = self.write_config("# the card's jumpers\n  388  # FM base, for this test\n0x534\n0X534\n\n534\nE80\n")
        service = self.start(config=config)
        self.assertEqual(service.notes, [f"tarvik-portd: {config}:3: 0x534 is listed 3 times; served once"])
        self.assertIn("serving pairs at 0x388 0x534 0xe80 ", service.first)
        connection = Connection(service.socket)
        for base in (0x388, 0x534, 0xE80):
            self.assertEqual(connection.open(base), (OK, 0, ""))
        self.assertEqual(connection.open(0x530)[0], REFUSED, "only the listed pairs")
        service.stop()

        config = self.write_config("# nothing yet\n")
        service = self.start(config=config)
        self.assertEqual(service.notes, [f"tarvik-portd: {config} lists no base; serving the codec's usual bases "
                                         "that no driver holds"])
        self.assertIn("serving pairs at 0x530 0x534 0x604 0xe80 0xf40 ", service.first)

    def test_a_missing_ports_conf_is_named(self):
        service = self.start()
        self.assertEqual(service.notes, [f"tarvik-portd: {self.work}/no-ports.conf: no such file; serving the "
                                         "codec's usual bases that no driver holds"])
        self.assertIn("serving pairs at 0x530 0x534 0x604 0xe80 0xf40 ", service.first)

    def test_options(self):
        state = os.path.join(self.work, "chip.state")
        cases = [
            ("help", ["--help"], 0, "usage: tarvik-portd", ""),
            ("help, short", ["-h"], 0, "--version the version", ""),
            ("version", ["--version"], 0, "tarvik-portd ", ""),
            ("unknown option", ["--sockets", "x"], 2, "", "tarvik-portd: unknown option --sockets\nusage:"),
            ("no value", ["--socket"], 2, "", "tarvik-portd: --socket needs a value\nusage:"),
            ("bad backend", ["--backend=real"], 2, "", "tarvik-portd: --backend takes hardware or virtual, not real"),
            ("virtual without a state", ["--backend=virtual"], 2, "", "--backend virtual needs --state FILE"),
            ("a stray argument", ["--backend=virtual", f"--state={state}", "extra"], 2, "",
             "tarvik-portd: unexpected argument extra"),
            ("control bytes escaped", ["--\x1b[2J"], 2, "", "tarvik-portd: unknown option --\\x1b[2J\n"),
        ]
        for name, args, status, out, err in cases:
            with self.subTest(name):
                run = self.run_portd(*args)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(out, run.stdout)
                self.assertIn(err, run.stderr)
        version = self.run_portd("--version").stdout
        self.assertRegex(version, r"^tarvik-portd [0-9][0-9.]*\n$")

        # --option=value forms start the service.
        sock = os.path.join(self.work, "eq.sock")
        process = subprocess.Popen([PORTD, f"--socket={sock}", "--backend=virtual", f"--state={state}",
                                    f"--config={self.work}/none", "--group=audio"], stderr=subprocess.PIPE, text=True)
        try:
            self.assertIn("serving pairs at", process.stderr.readline() + process.stderr.readline())
            self.assertEqual(Connection(sock).open(), (OK, 0, ""))
        finally:
            process.terminate()
            process.wait(timeout=10)

    def test_a_live_service_keeps_its_socket(self):
        first = self.start()
        second = self.run_portd("--socket", first.socket, "--backend", "virtual", "--state", first.state,
                                "--config", os.path.join(self.work, "none"))
        self.assertEqual(second.returncode, 1)
        self.assertIn(f"tarvik-portd: {first.socket}: another tarvik-portd is serving there\n", second.stderr)
        self.assertEqual(Connection(first.socket).open(), (OK, 0, ""), "the first still serves on its socket")

        first.process.kill()  # its socket is left behind, answering no one
        first.process.wait(timeout=10)
        self.assertTrue(stat.S_ISSOCK(os.lstat(first.socket).st_mode))
        again = self.start()
        self.assertEqual(Connection(again.socket).open(), (OK, 0, ""), "a stale socket is replaced")

    def test_a_socket_path_without_a_folder(self):
        service = self.start(socket_path="portd.sock", cwd=self.work)
        path = os.path.join(self.work, "portd.sock")
        self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode), "the socket itself, no folder of that name")
        self.assertEqual(Connection(path).open(), (OK, 0, ""))

    def test_the_socket_given_to_the_group_is_never_reached_through_a_link(self):
        target = os.path.join(self.work, "precious")
        with open(target, "w") as out:
            out.write("root's\n")
        sock = os.path.join(self.work, "portd.sock")
        env = dict(os.environ, LD_PRELOAD=SWAP_AFTER_BIND, TARVIK_TEST_LINK_TARGET=target,
                   ASAN_OPTIONS="verify_asan_link_order=0")
        process = subprocess.Popen([PORTD, "--socket", sock, "--backend", "virtual", "--state",
                                    os.path.join(self.work, "chip.state"), "--config", os.path.join(self.work, "none")],
                                   stderr=subprocess.PIPE, text=True, env=env)
        try:
            said = list(itertools.takewhile(lambda line: "serving pairs at" not in line,
                                            iter(process.stderr.readline, "")))
        finally:
            if process.poll() is None:
                process.terminate()
            process.wait(timeout=10)
        self.assertTrue(os.path.islink(sock), "the link was put in the socket's place")
        self.assertEqual(os.stat(target).st_gid, 0, "the link's target kept its group")
        self.assertEqual(process.returncode, 1)
        self.assertIn(f"tarvik-portd: {sock}: not the socket just bound (replaced)\n", said)

    def test_one_user_cannot_hold_every_connection(self):
        service = self.start()
        hog = self.member(MEMBER, "hold", service.socket, "70")
        said = hog.lines_until("ready")
        refusal = f"busy busy, try again: uid {MEMBER} holds {PER_USER} connections already, the most for one user"
        self.assertEqual(said, ["ok"] * PER_USER + [refusal] * (70 - PER_USER),
                         "every one the reason, none a lost connection")
        self.assertEqual(Connection(service.socket).open(), (OK, 0, ""), "root gets in")
        other = self.member(MEMBER + 1, "hold", service.socket, "1")
        self.assertEqual(other.lines_until("ready"), ["ok"], "another member gets in")
        self.assertEqual(hog.closed(), list(range(PER_USER, 70)), "the refused ones were closed, the others kept")
        hog.end()

        # Every refusal is logged or counted, at most 20 lines a second.
        logged, counted, notes = 0, 0, []
        while logged + counted < 70 - PER_USER:
            line = service.line()
            if line.endswith(refusal[len("busy "):]):
                logged += 1
            elif line.endswith("lines about clients not logged (at most 20 a second)"):
                notes.append(line)
                counted += int(line.split()[1])
        self.assertEqual(logged + counted, 70 - PER_USER)
        self.assertLess(logged, 70 - PER_USER, "the refused connections' lines are limited")
        self.assertTrue(notes)

    def test_a_full_service_drops_the_longest_silent_connection_of_the_biggest_holder(self):
        service = self.start()
        holders = []
        for n in range(IN_ALL // PER_USER):
            holders.append(self.member(MEMBER + n, "hold", service.socket, str(PER_USER)))
            self.assertEqual(holders[-1].lines_until("ready"), ["ok"] * PER_USER)
        # Full: a new client gets in, and the first connection opened (silent longest) makes room.
        newcomer = Connection(service.socket)
        self.assertEqual(newcomer.open(), (OK, 0, ""))
        self.assertEqual([holder.closed() for holder in holders], [[0]] + [[]] * (len(holders) - 1))
        line, _ = service.line_with("to make room")
        self.assertRegex(line, rf"closed a connection of uid {MEMBER}, silent for \d+ ms, to make room "
                               rf"\({IN_ALL} connections in all\)")
        # The next from the same user: the biggest holders now hold 8, the first one 7.
        second = Connection(service.socket)
        self.assertEqual(second.open(), (OK, 0, ""))
        self.assertEqual([holder.closed() for holder in holders], [[0], [0]] + [[]] * (len(holders) - 2))
        # A user holding as many as the biggest holders does not push them out.
        late = self.member(MEMBER + 99, "hold", service.socket, "8")
        said = late.lines_until("ready")
        self.assertEqual(said, ["ok"] * 7 + ["busy busy, try again: too many connections (64 in all)"],
                         "room made while others hold more, none once they hold as many")

    def test_a_log_nobody_reads_holds_up_no_client(self):
        service = self.start(collect=False)
        log = service.process.stderr.fileno()
        # Its log pipe filled to the brim through a second writing end, as a reader that stopped would leave it.
        filler = os.open(f"/proc/{service.process.pid}/fd/2", os.O_WRONLY | os.O_NONBLOCK)
        fcntl.fcntl(filler, 1031, 4096)  # F_SETPIPE_SZ: the smallest pipe
        with self.assertRaises(BlockingIOError):
            while True:
                os.write(filler, b"." * 512)
        os.close(filler)

        # For as long as the queued lines take to fill the queue at 20 a second, and more, refusals (each
        # one logged, or counted past the rate) from fresh connections, paced below the user's budget:
        # every request is answered all the same.
        connection = Connection(service.socket)
        self.assertEqual(connection.open(), (OK, 0, ""))
        start = time.monotonic()
        for value in itertools.count():
            if time.monotonic() - start > QUEUED_LINES / 20 + 2:
                break
            fresh = Connection(service.socket, timeout=5)
            for _ in range(3):
                self.assertEqual(fresh.open(0x388)[0], REFUSED)
            fresh.close()
            self.assertEqual(connection.write(6, value & 0x3F), (OK, 0, ""))
            time.sleep(max(0.0, start + value * 0.002 - time.monotonic()))

        text = ""
        while "lines not logged: the log was not being read" not in text:
            readable, _, _ = select.select([log], [], [], 10)
            self.assertTrue(readable, f"no note of the dropped lines in {text[-500:]!r}")
            text += os.read(log, 65536).decode()
        self.assertRegex(text, r"\ntarvik-portd: \d+ lines not logged: the log was not being read\n")

    def test_a_flood_from_one_member_stays_within_its_budget(self):
        service = self.start()
        start = service.last_seq()
        flood = self.member(MEMBER, "flood", service.socket, "0.5", "4", "a5")
        other = Connection(service.socket)
        self.assertEqual(other.open(), (OK, 0, ""))
        seen = 0
        while flood.process.poll() is None or seen == 0:  # another member writes while the flood goes on
            seen += 1
            self.assertEqual(other.write(7, seen & 0x3F), (OK, 0, ""))
            if seen == 3000:  # enough, and the trace keeps every write
                break
        answered, refused = (int(n) for n in flood.end().split())
        self.assertEqual(refused, 0, "past its budget a user waits its turn, never refused")
        times = [int(t) for _, t, _, _, direction, port, value in service.trace(start)
                 if direction == "out" and port == "0x535" and value == "0xa5"]
        # Over any stretch of the flood its writes stay within the burst plus the rate (the slack: the
        # time between the service's check and the traced write).
        worst, lowest = 0.0, float("inf")
        for k, t in enumerate(times):
            value = k - ACCESSES_PER_SECOND * t / 1e9
            lowest = min(lowest, value)
            worst = max(worst, value - lowest + 1)
        self.assertLessEqual(worst, BURST + 16, f"{answered} writes in 0.5 s")
        self.assertEqual(len(times), answered, "every flood write traced")
        self.assertGreater(answered, BURST)
        self.assertGreater(seen, 1, "the other member was served during the flood")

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
        # The trace is read as it grows, so that however slowly the clients run
        # (under a sanitizer the lock thread rewrites for longer) its ring keeps
        # every operation until it is read.
        trace, reading = [], threading.Event()

        def read_trace():
            after = start
            while True:
                done = reading.wait(0.2)
                lines = tool(service, "trace", "--after", str(after), ports="virtual").stdout.splitlines()
                trace.extend(lines)
                after = int(lines[-1].split()[0]) if lines else after
                if done:
                    return
        reader = threading.Thread(target=read_trace)
        reader.start()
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
        reading.set()
        reader.join()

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

    def test_a_connect_flood_leaves_other_members_and_root_served(self):
        service = self.start()
        flood = self.member(MEMBER, "connect-flood", service.socket, "3", "8")
        runs = 0
        while flood.process.poll() is None and runs < 15:
            for user, groups in ((None, ()), (MEMBER + 1, [AUDIO])):
                run = tool(service, "get", "6", user=user, groups=groups)
                self.assertEqual((run.returncode, run.stderr), (0, ""), f"uid {user or 0}, run {runs}")
            runs += 1
        made = int(flood.end())
        self.assertGreater(runs, 2, "the others ran during the flood")
        self.assertGreater(made, 1000, "the flood got connections through")

    def private_etc(self):
        """A mount namespace whose /etc gives OWNER subordinate uids and gids, held by a sleeping process;
        returns the prefix of a command run in it."""
        if shutil.which("newuidmap") is None:
            self.skipTest("newuidmap (uidmap) is not installed")
        upper, scratch = os.path.join(self.work, "etc"), os.path.join(self.work, "etc-work")
        os.mkdir(upper)
        os.mkdir(scratch)
        script = ('mount -t overlay overlay -o lowerdir=/etc,upperdir="$0",workdir="$1" /etc && '
                  f'echo "{OWNER_NAME}:x:{OWNER}:{OWNER}::/nonexistent:/usr/sbin/nologin" >>/etc/passwd && '
                  f'echo "{OWNER_NAME}:{SUBORDINATES}:65536" >/etc/subuid && cp /etc/subuid /etc/subgid && '
                  'echo ready && exec sleep 600')
        holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, upper,
                                   scratch], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (holder.kill(), holder.wait(timeout=10)))
        if holder.stdout.readline() != "ready\n":
            self.skipTest("no private /etc (overlay mounts unavailable)")
        enter = ["nsenter", f"--mount=/proc/{holder.pid}/ns/mnt", "--"]
        probe = subprocess.run([*enter, *as_member(OWNER, ["unshare", "--map-auto", "--map-root-user", "true"])],
                               capture_output=True, text=True, timeout=30)
        if probe.returncode != 0:
            self.skipTest(f"no user namespaces for a member: {probe.stderr.strip()}")
        return enter

    def test_a_members_subordinate_uids_are_charged_to_the_member(self):
        enter = self.private_etc()
        service = self.start(prefix=enter)
        spread = self.member(OWNER, "subordinates", service.socket, "16", groups=[AUDIO, OWNER], enter=enter,
                             namespaced=True)
        said = spread.lines_until("ready")
        busy = f"busy busy, try again: uid {OWNER} holds {PER_USER} connections already, the most for one user"
        self.assertEqual(sorted(said), sorted(["ok"] * PER_USER + [busy] * (16 - PER_USER)),
                         "sixteen uids of one member hold the member's eight connections")
        line, _ = service.line_with(f"(of uid {OWNER}) refused")
        uid = int(line.split()[2])
        # --map-root-user maps uid 0 inside to the member, --map-auto uids 1 on to its range.
        self.assertIn(uid, range(SUBORDINATES + 99, SUBORDINATES + 115), line)
        self.assertTrue(line.startswith(f"tarvik-portd: uid {uid} (of uid {OWNER}) refused: busy, try again"), line)
        for _ in range(5):  # while the eight flood the service with reads
            for user, groups in ((None, ()), (MEMBER, [AUDIO])):
                run = tool(service, "get", "6", user=user, groups=groups)
                self.assertEqual((run.returncode, run.stderr), (0, ""), "others are served meanwhile")
        self.assertIsNone(spread.process.poll(), "the flood went on throughout")
        spread.end()

    def test_a_busy_service_holds_a_lock_up_only_while_busy(self):
        service = self.start()
        hog = self.member(MEMBER, "hold", service.socket, str(PER_USER))
        self.assertEqual(hog.lines_until("ready"), ["ok"] * PER_USER)
        lock = subprocess.Popen(as_member(MEMBER, [LOCK_CLIENT, "6=2a", "7=2b"]), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env={"TARVIK_PORTS": "hardware", "TARVIK_PORTD_SOCKET": service.socket})
        try:
            self.assertEqual(lock.stdout.readline(), "running\n")
            line, _ = service.line_with(f"uid {MEMBER} refused: busy, try again: uid {MEMBER} holds {PER_USER}")
            self.assertIsNotNone(line, "the lock's connection was busy")
            hog.end()
            self.assertEqual(tool(service, "set", "6", "0x00").returncode, 0)
            deadline = time.monotonic() + 10
            while tool(service, "get", "6").stdout != "0x2a\n":
                self.assertLess(time.monotonic(), deadline, "the lock rewrote I6 once the service had room")
        finally:
            lock.stdin.close()
            lock.wait(timeout=10)
        self.assertNotIn("refused", lock.stderr.read())

    def test_a_heavy_user_within_its_use_is_never_refused(self):
        service = self.start()
        env = {"TARVIK_PORTS": "hardware", "TARVIK_PORTD_SOCKET": service.socket}
        locks = [subprocess.Popen(as_member(MEMBER, [LOCK_CLIENT, "6=11", "7=12", "18=13", "19=14"]),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
                 for _ in range(2)]
        for lock in locks:
            self.assertEqual(lock.stdout.readline(), "running\n")
        failures, dumps = [], [0]
        end = time.monotonic() + 3

        def dump_loop():
            while time.monotonic() < end:
                run = tool(service, "dump", user=MEMBER, groups=[AUDIO])
                dumps[0] += 1
                if run.returncode != 0:
                    failures.append(run.stderr)
        loops = [threading.Thread(target=dump_loop) for _ in range(6)]
        for thread in loops:
            thread.start()
        for thread in loops:
            thread.join()
        for lock in locks:
            lock.stdin.close()
            self.assertEqual(lock.wait(timeout=10), 0, "no lock rewrite was refused or lost")
        self.assertEqual(failures, [])
        self.assertGreater(dumps[0], 10)
        logged = []
        while not service.lines.empty():
            logged.append(service.lines.get_nowait())
        self.assertEqual([line for line in logged if "refused" in line], [])

    def test_watchers_hear_of_other_clients_changes(self):
        service = self.start()
        writer, watcher, elsewhere = (Connection(service.socket) for _ in range(3))
        for connection, base in ((writer, 0x534), (watcher, 0x534), (elsewhere, 0x530)):
            self.assertEqual(connection.open(base), (OK, 0, ""))
        self.assertEqual(watcher.changes(), (OK, 0), "the first look: nothing yet")
        self.assertEqual(elsewhere.changes(), (OK, 0))

        self.assertEqual(writer.write(6, 0x11)[0], OK)
        self.assertEqual(watcher.message()[0], CHANGED, "told at once, unasked")
        for data in (request(WRITE, 6, 0x11), request(WRITE, 7, 0x12), batch([(6, 0x13), (18, 0x14)])):
            self.assertEqual(writer.send(data)[0], OK)
        self.assertEqual(watcher.changes(), (OK, 1 << 6 | 1 << 7 | 1 << 18),
                         "one notice until it asks, then every register changed since")

        for data in (request(WRITE, 7, 0x12), batch([(18, 0x14), (6, 0x13)])):
            self.assertEqual(writer.send(data)[0], OK)
        self.assertEqual(watcher.write(19, 0x05), (OK, 0, ""), "no notice for a value already there")
        self.assertEqual(writer.changes(), (OK, 0), "a writer is told nothing of its own writes")
        self.assertEqual(watcher.write(19, 0x06), (OK, 0, ""))
        self.assertEqual(writer.message()[0], CHANGED)
        self.assertEqual(writer.changes(), (OK, 1 << 19))
        self.assertEqual(watcher.changes(), (OK, 0), "nor the watcher of its own")
        self.assertEqual(elsewhere.changes(), (OK, 0), "another pair's watcher hears nothing")

    def test_a_panel_hears_changes_through_the_port_layer(self):
        service = self.start()
        env = {"TARVIK_PORTS": "hardware", "TARVIK_PORTD_SOCKET": service.socket}
        watcher = subprocess.Popen([CHANGES_CLIENT], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                   env=env)
        try:
            self.assertEqual(watcher.stdout.readline(), "watching\n")
            self.assertEqual(tool(service, "set", "6", "0x21").returncode, 0)
            self.assertEqual(watcher.stdout.readline(), f"changed {1 << 6:#x}\n")
            self.assertEqual(tool(service, "set", "6", "0x21").returncode, 0)
            self.assertEqual(tool(service, "set", "7", "0x22").returncode, 0)
            self.assertEqual(watcher.stdout.readline(), f"changed {1 << 7:#x}\n", "no news of the same value")

            service.stop()  # a new service: what changed meanwhile is not known, so everything may have
            self.start()
            self.assertEqual(watcher.stdout.readline(), "changed 0xffffffff\n")
            self.assertEqual(tool(service, "set", "2", "0x05").returncode, 0)
            self.assertEqual(watcher.stdout.readline(), f"changed {1 << 2:#x}\n")
        finally:
            watcher.stdin.close()
            watcher.wait(timeout=10)



if __name__ == "__main__":
    unittest.main()
