#!/usr/bin/python3
# tarvik-portd's wire protocol for the tests, and a client to run as another
# user (through setpriv):
#   portd_client.py hold SOCKET N
#       opens N connections and opens the pair 0x534 on each, printing
#       "ok", "refused REASON" or "lost" for each, then "ready"; then for
#       each line "check" on stdin prints the indexes of the connections the
#       service has closed (or "none"); ends when stdin closes.
#   portd_client.py flood SOCKET SECONDS CONNECTIONS VALUE
#       writes VALUE to I6 on CONNECTIONS connections at once, requests sent
#       ahead of their replies, for SECONDS; prints the writes answered.
import select
import socket
import struct
import sys
import threading
import time

MAGIC = 0x31445054
REQUEST = struct.Struct("<IHBBHBB")
REPLY = struct.Struct("<BB6x120s")
BATCH_MAX = 12
BATCH = struct.Struct(f"<{2 * BATCH_MAX}B")
OPEN, WRITE, READ, WRITE_BATCH = 1, 2, 3, 4
OK, REFUSED = 0, 1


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

    def reply(self):
        data = b""
        while len(data) < REPLY.size:
            chunk = self.sock.recv(REPLY.size - len(data))
            if not chunk:
                raise ConnectionError("the service closed the connection")
            data += chunk
        status, value, reason = REPLY.unpack(data)
        return status, value, reason.split(b"\0")[0].decode()

    def send(self, data):
        self.sock.sendall(data)
        return self.reply()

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


def hold(path, count):
    connections = []
    for _ in range(int(count)):
        connection = Connection(path)
        try:
            status, _, reason = connection.open()
            print("ok" if status == OK else f"refused {reason}", flush=True)
        except (ConnectionError, OSError):
            print("lost", flush=True)
        connections.append(connection)
    print("ready", flush=True)
    for line in sys.stdin:
        if line.strip() == "check":
            closed = [str(at) for at, c in enumerate(connections) if c.closed_by_service()]
            print(" ".join(closed) or "none", flush=True)


def flood(path, seconds, count, value):
    ahead = 64
    data = request(WRITE, 6, int(value, 16)) * ahead
    answered = [0] * int(count)
    end = time.monotonic() + float(seconds)

    def run(slot):
        connection = Connection(path)
        if connection.open()[0] != OK:
            return
        while time.monotonic() < end:
            connection.sock.sendall(data)
            for _ in range(ahead):
                connection.reply()
            answered[slot] += ahead

    threads = [threading.Thread(target=run, args=(slot,)) for slot in range(int(count))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(sum(answered), flush=True)


if __name__ == "__main__":
    {"hold": hold, "flood": flood}[sys.argv[1]](*sys.argv[2:])
