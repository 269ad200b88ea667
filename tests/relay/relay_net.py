#!/usr/bin/python3
"""What the tests of zyrn-relay over its sockets share (relay_*.py beside it, and the page's
tests/web/online.py): the relay started on 127.0.0.1 with a port of its own (port 0) and a site
folder of its own, its WebSocket clients (python3-websockets, and two on a bare socket for frames
a library would not send), and the run of a test file's groups with ctest's status for a skip.
Every wait is bounded.

The tests, by concern, each run as: relay_FILE.py ZYRN_RELAY [unittest arguments]
  relay_site.py     the site over HTTP: headers, answers short of a file, the page in Chromium
  relay_process.py  the program: a port it cannot listen on, a signal that stops it
  relay_rooms.py    a room's life: relaying, the late watcher's catch-up, the room's lines
  relay_bounds.py   each bound and refusal over the wire, its close code and reason
  relay_floods.py   floods of frames, one address's sockets, memory and a crowd of connections"""
import asyncio
import base64
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import websockets
except ImportError:  # Debian's python3-websockets: main() skips the tests that need it
    websockets = None

RELAY = None  # the zyrn-relay to run: the first argument of the test file
# The wire as docs/relay.md gives it (written out here, not read from relay/wire.h: these tests hold
# the relay to the documented wire).
CREATE, JOIN, PING, DATA, INPUT = 0x01, 0x02, 0x03, 0x10, 0x11
CREATED, JOINED, PONG, PEER, CAUGHT_UP = 0x81, 0x82, 0x83, 0x84, 0x85
HOST, GUEST, WATCHER = 1, 2, 4


class Relay:
    """One zyrn-relay on a free port with its own site folder; stderr kept for the room lines."""

    def __init__(self, *options, site=None, prefix=(), preexec=None):
        self.dir = tempfile.mkdtemp(prefix="zyrn-relay-test-")
        self.site = site or os.path.join(self.dir, "site")
        if site is None:
            os.makedirs(self.site)
            with open(os.path.join(self.site, "index.html"), "w") as f:
                f.write("<!DOCTYPE html><title>t</title>" + " " * 3000)
            with open(os.path.join(self.site, "zyrn.wasm"), "wb") as f:
                f.write(bytes(range(256)) * 64)
        self.err = open(os.path.join(self.dir, "stderr"), "w+")
        self.proc = subprocess.Popen([*prefix, RELAY, "--listen", "127.0.0.1:0", "--site", self.site, *options],
                                     stdout=subprocess.PIPE, stderr=self.err, text=True, preexec_fn=preexec)
        line = self.proc.stdout.readline()
        assert "listening on http://127.0.0.1:" in line, line
        self.port = int(line.split("127.0.0.1:")[1].split("/")[0])
        self.url = f"ws://127.0.0.1:{self.port}/relay"

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.err.seek(0)
        text = self.err.read()
        self.err.close()
        shutil.rmtree(self.dir)
        # A sanitized relay's reports (and any crash) fail the test that ran it.
        if "Sanitizer" in text or "runtime error" in text or self.proc.returncode not in (0, -15):
            raise AssertionError(f"zyrn-relay ended with {self.proc.returncode}:\n{text}")
        return text

    def http(self, request):
        """A raw request (so paths go as they are); returns (status, headers, body)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(request.encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                head, sep, body = data.partition(b"\r\n\r\n")
                if sep:
                    headers = {}
                    for line in head.decode().split("\r\n")[1:]:
                        k, _, v = line.partition(":")
                        headers[k.strip().lower()] = v.strip()
                    n = int(headers.get("content-length", "0"))
                    if request.startswith("HEAD") or len(body) >= n:
                        return int(head.split()[1]), headers, body[:n]
            return 0, {}, b""  # closed without an answer

    def get(self, path, *extra):
        lines = "".join(h + "\r\n" for h in extra)
        return self.http(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{lines}\r\n")

    def status(self):
        return json.loads(self.get("/status")[2])


def run(coro, timeout=30):
    return asyncio.run(asyncio.wait_for(coro, timeout))


async def connect(relay, source="127.0.0.1"):
    return await websockets.connect(relay.url, max_size=None, ping_interval=None, compression=None,
                                    open_timeout=5, close_timeout=2, local_addr=(source, 0))


async def recv(ws, timeout=5):
    return await asyncio.wait_for(ws.recv(), timeout)


async def create(relay):
    host = await connect(relay)
    await host.send(bytes([CREATE, 1]))
    m = await recv(host)
    assert m[0] == CREATED and len(m) == 10, m
    return host, m[2:].decode()


async def join(relay, code, role, source="127.0.0.1"):
    ws = await connect(relay, source)
    await ws.send(bytes([JOIN, role]) + code.encode())
    m = await recv(ws)
    assert m[0] == JOINED, m
    return ws


async def closed_with(ws, timeout=5):
    """The close code and reason the relay sent, waiting at most timeout."""
    try:
        while True:
            await asyncio.wait_for(ws.recv(), timeout)
    except websockets.ConnectionClosed as e:
        return (e.rcvd.code, e.rcvd.reason) if e.rcvd else (None, "")


class RawWs:
    """A WebSocket client on a bare socket, so that frames go in exactly the order and the packets
    a test puts them (a ping in the same packet as the message that closes the connection)."""

    def __init__(self, relay):
        self.s = socket.create_connection(("127.0.0.1", relay.port), timeout=5)
        key = base64.b64encode(os.urandom(16))
        self.s.sendall(b"GET /relay HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.s.recv(4096)
            assert chunk, "closed during the opening"
            self.buf += chunk
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 101"), head

    @staticmethod
    def frame(opcode, payload, fin=True):
        mask = os.urandom(4)
        n = len(payload)
        length = bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big")
        return (bytes([(0x80 if fin else 0) | opcode]) + length + mask +
                bytes(c ^ mask[i % 4] for i, c in enumerate(payload)))

    def frames(self, limit=200):
        """(opcode, payload) of what comes, up to and with the first close frame; at most limit."""
        out = []
        while len(out) < limit:
            if len(self.buf) >= 2:
                n, at = self.buf[1] & 0x7f, 2
                if n == 126:
                    n, at = int.from_bytes(self.buf[2:4], "big"), 4
                if len(self.buf) >= at + n:
                    out.append((self.buf[0] & 0x0f, self.buf[at:at + n]))
                    self.buf = self.buf[at + n:]
                    if out[-1][0] == 8:
                        break
                    continue
            chunk = self.s.recv(65536)
            if not chunk:
                break
            self.buf += chunk
        return out

    def close(self):
        self.s.close()


class RawWebSocket:
    """A WebSocket client on a plain socket, for the frames a library would not send: floods of
    pings, pongs and empty fragments. Its frames are masked with a key of zeros (a client must mask;
    zeros leave the payload as it is)."""

    def __init__(self, relay, source="127.0.0.1", receive_buffer=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:  # before the connection, so that the window it offers stays that small
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(5)
        self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", relay.port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /relay HTTP/1.1\r\nHost: 127.0.0.1:{relay.port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        data = b""
        while b"\r\n\r\n" not in data and len(data) < 65536:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            data += chunk
        head, _, self.rest = data.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 101"), head

    @staticmethod
    def frame(opcode, payload=b"", fin=True):
        first = (0x80 if fin else 0) | opcode
        if len(payload) < 126:
            head = bytes([first, 0x80 | len(payload)])
        else:
            assert len(payload) < 65536
            head = bytes([first, 0x80 | 126]) + len(payload).to_bytes(2, "big")
        return head + b"\0\0\0\0" + payload

    def send(self, data):
        self.sock.sendall(data)

    def frames(self):
        """The whole frames read so far, as (opcode, payload), keeping the rest."""
        out = []
        while len(self.rest) >= 2:
            n, at = self.rest[1] & 0x7F, 2
            if n == 126:
                n, at = int.from_bytes(self.rest[2:4], "big"), 4
            elif n == 127:
                n, at = int.from_bytes(self.rest[2:10], "big"), 10
            if len(self.rest) < at + n:
                break
            out.append((self.rest[0] & 0x0F, self.rest[at:at + n]))
            self.rest = self.rest[at + n:]
        return out

    def flood(self, batch, seconds=10):
        """Sends batch again and again until the relay's close frame comes (its code and reason),
        the connection ends without one ((None, why)) or seconds pass (None); the relay's other
        frames are read and dropped on the way."""
        end = time.monotonic() + seconds
        self.sock.settimeout(0.5)
        while time.monotonic() < end:
            readable, writable, _ = select.select([self.sock], [self.sock], [], 0.5)
            if readable:
                try:
                    chunk = self.sock.recv(65536)
                except OSError as e:
                    return None, str(e)
                self.rest += chunk
                for opcode, payload in self.frames():
                    if opcode == 8:
                        return int.from_bytes(payload[:2], "big"), payload[2:].decode(errors="replace")
                if not chunk:
                    return None, "ended without a close frame"
            if writable:
                try:
                    self.sock.send(batch)
                except OSError:
                    pass
        return None

    def close(self):
        self.sock.close()


# The status that tells ctest a test was skipped (its SKIP_RETURN_CODE in tests/CMakeLists.txt):
# unittest's own status is 0 whether its tests ran or were skipped, which ctest shows as passed.
SKIPPED = 77
def main(needs_websockets=False):
    """Runs the tests named on the command line (after ZYRN_RELAY, which it takes into RELAY); the
    status is 1 when one failed, else SKIPPED when one was skipped (what it needed is missing: the
    group did not run whole), else 0."""
    global RELAY
    if RELAY is None:
        RELAY = sys.argv.pop(1)
    if needs_websockets and websockets is None:
        print("skipped: no python3-websockets (Debian's package)", file=sys.stderr)
        sys.exit(SKIPPED)
    result = unittest.main(module="__main__", exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        for test, why in result.skipped:
            print(f"skipped {test.id()}: {why}", file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)
