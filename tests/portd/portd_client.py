#!/usr/bin/python3
# tarvik-portd's wire protocol for the tests, and a client to run as another
# user (through setpriv):
#   portd_client.py hold SOCKET N
#       makes N connections, then opens the pair 0x534 on each, every request
#       sent before any reply is read, printing "ok", "refused REASON",
#       "busy REASON" or "lost" for each, then "ready"; then for each line
#       "check" on stdin prints the indexes of the connections the service
#       has closed (or "none"); ends when stdin closes.
#   portd_client.py connect-flood SOCKET SECONDS PROCESSES
#       PROCESSES processes connect and close again, as fast as they can,
#       for SECONDS; prints the connections made.
#   portd_client.py subordinates SOCKET N
#       (as root of a user namespace) N children, each as uid 100 + i,
#       hold a connection on which they open the pair 0x534, printing what
#       "hold" does for each, then "ready"; those let in read I6, requests
#       sent ahead of their replies, until stdin closes.
#   portd_client.py flood SOCKET SECONDS CONNECTIONS VALUE
#       writes VALUE to I6 on CONNECTIONS connections at once, requests sent
#       ahead of their replies, for SECONDS; prints the writes answered and
#       how many of them were not done.
import os
import select
import socket
import struct
import sys
import threading
import time

MAGIC = 0x32445054
REQUEST = struct.Struct("<IHBBHBB")
REPLY = struct.Struct("<BB2xI200s")
COMMON_REPLY = 128  # what a reply of every version begins with
BATCH_MAX = 12
BATCH = struct.Struct(f"<{2 * BATCH_MAX}B")
OPEN, WRITE, READ, WRITE_BATCH, READ_CHANGES = 1, 2, 3, 4, 5
OK, REFUSED, BUSY, CHANGED = 0, 1, 2, 3


def request(op, index=0, value=0, base=0, magic=MAGIC, size=REQUEST.size, reserved=0):
    return REQUEST.pack(magic, size, op, index, base, value, reserved)


def batch(writes, count=None, size=REQUEST.size + BATCH.size, padding=()):
    """A batch request of (index, value) writes; `padding` sets bytes past them."""
    body = [byte for write in writes for byte in write] + [0] * (2 * (BATCH_MAX - len(writes)))
    for at, byte in padding:
        body[at] = byte
    return request(WRITE_BATCH, value=len(writes) if count is None else count, size=size) + BATCH.pack(*body)


class Connection:
    def __init__(self, path, timeout=10):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)

    def message(self, size=REPLY.size):
        """(status, value, reason, changed)"""
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise ConnectionError("the service closed the connection")
            data += chunk
        status, value, changed, reason = REPLY.unpack(data.ljust(REPLY.size, b"\0"))
        return status, value, reason.split(b"\0")[0].decode(), changed

    def reply(self, size=REPLY.size):
        return self.message(size)[:3]

    def send(self, data, size=None):
        self.sock.sendall(data)
        return self.reply(size or REPLY.size)

    def pending(self, timeout=0):
        """Whether the service sent something unasked."""
        readable, _, _ = select.select([self.sock], [], [], timeout)
        return bool(readable)

    def changes(self):
        """(status, changed mask) of a ReadChanges."""
        self.sock.sendall(request(READ_CHANGES))
        status, _, _, changed = self.message()
        return status, changed

    def open(self, base=0x534):
        return self.send(request(OPEN, base=base))

    def read(self, index):
        return self.send(request(READ, index))

    def write(self, index, value):
        return self.send(request(WRITE, index, value))

    def closed_by_service(self):
        readable, _, _ = select.select([self.sock], [], [], 0)
        try:
            return bool(readable) and self.sock.recv(1, socket.MSG_PEEK) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()

    __del__ = close


def outcome(connection):
    try:
        status, _, reason = connection.reply()
        return {OK: "ok", REFUSED: f"refused {reason}", BUSY: f"busy {reason}"}[status]
    except (ConnectionError, OSError):
        return "lost"


def open_all(connections):
    """Every open sent, then every reply read, as many clients at once would."""
    sent = []
    for connection in connections:
        try:
            connection.sock.sendall(request(OPEN, base=0x534))
            sent.append(True)
        except OSError:
            sent.append(False)
    for connection, was_sent in zip(connections, sent):
        print(outcome(connection) if was_sent else "lost", flush=True)


def wait_for_stdin():
    for _ in sys.stdin:
        pass


def hold(path, count):
    connections = [Connection(path) for _ in range(int(count))]
    open_all(connections)
    print("ready", flush=True)
    for line in sys.stdin:
        if line.strip() == "check":
            closed = [str(at) for at, c in enumerate(connections) if c.closed_by_service()]
            print(" ".join(closed) or "none", flush=True)


def flood(path, seconds, count, value):
    ahead = 64
    data = request(WRITE, 6, int(value, 16)) * ahead
    answered, refused = [0] * int(count), [0] * int(count)
    end = time.monotonic() + float(seconds)

    def run(slot):
        connection = Connection(path)
        if connection.open()[0] != OK:
            return
        while time.monotonic() < end:
            connection.sock.sendall(data)
            for _ in range(ahead):
                refused[slot] += connection.reply()[0] != OK
            answered[slot] += ahead

    threads = [threading.Thread(target=run, args=(slot,)) for slot in range(int(count))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(sum(answered), sum(refused), flush=True)


def connect_flood(path, seconds, processes):
    end = time.monotonic() + float(seconds)
    children = []
    for _ in range(int(processes)):
        reader, writer = os.pipe()
        if os.fork() == 0:
            made = 0
            while time.monotonic() < end:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.setblocking(False)
                try:
                    sock.connect(path)
                    made += 1
                except OSError:
                    pass
                sock.close()
            os.write(writer, str(made).encode())
            os._exit(0)
        os.close(writer)
        children.append(reader)
    print(sum(int(os.read(reader, 32) or 0) for reader in children), flush=True)
    for _ in children:
        os.wait()


def subordinates(path, count):
    children = []
    for n in range(int(count)):
        reader, writer = os.pipe()
        if os.fork() == 0:
            os.close(reader)
            os.setresgid(100 + n, 100 + n, 100 + n)
            os.setresuid(100 + n, 100 + n, 100 + n)
            connection = Connection(path)
            connection.sock.sendall(request(OPEN, base=0x534))
            said = outcome(connection)
            os.write(writer, (said + "\n").encode())
            reads = request(READ, 6) * 64
            while said == "ok" and not select.select([0], [], [], 0)[0]:  # reads, pipelined, until stdin closes
                connection.sock.sendall(reads)
                for _ in range(64):
                    connection.reply()
            os.read(0, 1)
            os._exit(0)
        os.close(writer)
        children.append(reader)
    for reader in children:
        print(os.read(reader, 512).decode().strip(), flush=True)
    print("ready", flush=True)
    wait_for_stdin()
    for _ in children:
        os.wait()


if __name__ == "__main__":
    {"hold": hold, "flood": flood, "connect-flood": connect_flood,
     "subordinates": subordinates}[sys.argv[1]](*sys.argv[2:])
