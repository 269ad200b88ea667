#!/usr/bin/python3
"""zyrn-relay over its sockets, on 127.0.0.1 with ports of its own (port 0): the site's headers,
a room's life, each bound and each refusal from a table of cases, and a room that keeps relaying
while many connections sit silent and one floods. Every wait is bounded.

Usage: relay_net.py ZYRN_RELAY [unittest arguments]"""
import asyncio
import base64
import gzip
import json
import os
import resource
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import websockets

RELAY = None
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
        import base64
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


class Site(unittest.TestCase):
    def setUp(self):
        self.relay = Relay()

    def tearDown(self):
        self.relay.stop()

    def test_headers_types_gzip_validators(self):
        r = self.relay
        status, h, body = r.get("/")
        self.assertEqual(status, 200)
        self.assertEqual(h["content-type"], "text/html; charset=utf-8")
        self.assertEqual(h["x-content-type-options"], "nosniff")
        csp = h["content-security-policy"]
        for part in ("default-src 'none'", "script-src 'self' 'wasm-unsafe-eval'", "connect-src 'self'",
                     "frame-ancestors 'none'"):
            self.assertIn(part, csp)
        self.assertNotIn("http", csp)
        self.assertEqual(h["cache-control"], "no-cache")
        status, h, body = r.get("/zyrn.wasm", "Accept-Encoding: gzip, deflate, br")
        self.assertEqual((status, h["content-type"], h.get("content-encoding")), (200, "application/wasm", "gzip"))
        self.assertEqual(gzip.decompress(body), bytes(range(256)) * 64)
        self.assertEqual(h["vary"], "Accept-Encoding")
        status, h2, body = r.get("/zyrn.wasm")
        self.assertEqual((status, h2.get("content-encoding"), len(body)), (200, None, 256 * 64))
        self.assertNotEqual(h["etag"], h2["etag"])
        status, h3, body = r.get("/zyrn.wasm", "If-None-Match: " + h2["etag"])
        self.assertEqual((status, body), (304, b""))
        self.assertEqual(h3["etag"], h2["etag"])
        self.assertEqual(r.get("/zyrn.wasm", 'If-None-Match: "stale"')[0], 200)
        status, h, body = r.http(f"HEAD /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertEqual((status, body), (200, b""))

    def test_paths_that_leave_the_site_or_are_not_files(self):
        outside = os.path.join(self.relay.dir, "secret.txt")
        with open(outside, "w") as f:
            f.write("secret")
        # (0: the library itself closes on a path it cannot take, as on a %00)
        for path in ("/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/nothing",
                     "//secret.txt", "/index.html%00", "/%2e%2e%2fsecret.txt"):
            with self.subTest(path=path):
                status, _, body = self.relay.get(path)
                self.assertIn(status, (0, 400, 403, 404))
                self.assertNotIn(b"secret", body)
        status, _, _ = self.relay.http("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        self.assertEqual(status, 405)

    def test_every_answer_short_of_a_file_has_its_status_and_the_sites_headers(self):
        allow = {"allow": "GET, HEAD"}
        cases = [
            # request, status, other headers it must have
            ("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404, {}),
            ("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, allow),
            ("OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n", 405, allow),
            ("DELETE /index.html HTTP/1.1\r\nHost: x\r\n\r\n", 405, allow),
            # methods the library does not know: the relay's own answer
            ("TRACE / HTTP/1.1\r\nHost: x\r\n\r\n", 405, allow),
            ("BREW / HTTP/1.1\r\nHost: x\r\n\r\n", 405, allow),
            ("CONNECT 127.0.0.1:22 HTTP/1.1\r\nHost: x\r\n\r\n", 405, allow),
            ("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505, {}),
            ("SSH-2.0-OpenSSH_9.2\r\n", 400, {}),
            ("BREW / HTTP/1.1\r\nX: " + "a" * 9000 + "\r\n\r\n", 431, {}),
            # a head over the bound
            ("GET / HTTP/1.1\r\nHost: x\r\nCookie: " + "a" * 9000 + "\r\n\r\n", 431, {}),
            ("GET /index.html HTTP/1.1\r\nHost: x\r\nUser-Agent: " + "u" * 5000 + "\r\nReferer: " + "r" * 4000 +
             "\r\n\r\n", 431, {}),
            # a head over the bound with fields the library does not know, far over it
            ("GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + "l" * 20 * 1024 + "\r\n\r\n", 431, {}),
            ("GET / HTTP/1.1\r\nHost: x\r\n" + "".join(f"X-{i}: {'v' * 1020}\r\n" for i in range(64)) +
             "\r\n", 431, {}),
            # targets that are not a path of the site's form: read by the relay before the library
            ("GET /% HTTP/1.1\r\nHost: x\r\n\r\n", 400, {}),
            ("GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, {}),
            ("GET /index.html%00 HTTP/1.1\r\nHost: x\r\n\r\n", 400, {}),
            ("HEAD /a%0 HTTP/1.1\r\nHost: x\r\n\r\n", 400, {}),
            ("GET http://127.0.0.1/ HTTP/1.1\r\nHost: x\r\n\r\n", 400, {}),
            ("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 400, {}),
            ("POST /%zz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 400, {}),
            # a field line that is not a name and its colon
            ("GET / HTTP/1.1\r\nHost: x\r\nnocolon\r\n\r\n", 400, {}),
        ]
        held = self.relay.status()["memory"]["held"]  # the asking connection's own
        for request, want, more in cases:
            with self.subTest(request=request[:40]):
                status, h, _ = self.relay.http(request)
                self.assertEqual(status, want, h)
                self.assertEqual(h.get("x-content-type-options"), "nosniff")
                self.assertTrue(h.get("content-security-policy", "").startswith("default-src 'none';"), h)
                self.assertEqual(h.get("referrer-policy"), "no-referrer")
                self.assertEqual(h.get("cross-origin-opener-policy"), "same-origin")
                for k, v in more.items():
                    self.assertEqual(h.get(k), v)
        # A head under the bound is served, and the library's refusals did not stop the relay.
        status, _, _ = self.relay.get("/", "Cookie: " + "c" * 7000)
        self.assertEqual(status, 200)
        self.assertGreaterEqual(self.relay.status()["http_requests"], 10)
        # Every connection, answered by the relay or handed to the library, gave its share back.
        for _ in range(50):
            if self.relay.status()["memory"]["held"] == held:
                break
            time.sleep(0.05)
        self.assertEqual(self.relay.status()["memory"]["held"], held)

    def test_what_was_read_with_the_first_head_reaches_the_library(self):
        # The relay reads a connection's first head and hands it over with every byte read: the
        # requests after it on a kept-alive connection (sent together or one by one), and a
        # WebSocket message sent in the same packet as its opening.
        def read_until(s, data, what, count=1):
            for _ in range(100):
                if data.count(what) >= count:
                    break
                chunk = s.recv(65536)
                self.assertTrue(chunk, data[:200])
                data += chunk
            self.assertEqual(data.count(what), count, data[:200])
            return data

        with socket.create_connection(("127.0.0.1", self.relay.port), timeout=5) as s:
            get = b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"
            s.sendall(get + get)
            data = read_until(s, b"", b"HTTP/1.1 200", 2)
            s.sendall(get)
            read_until(s, data, b"HTTP/1.1 200", 3)
        key = base64.b64encode(os.urandom(16))
        with socket.create_connection(("127.0.0.1", self.relay.port), timeout=5) as s:
            s.sendall(b"GET /relay HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n" +
                      RawWs.frame(2, bytes([PING, 9]) + b"first"))
            data = read_until(s, b"", bytes([PONG, 9]) + b"first")
            self.assertTrue(data.startswith(b"HTTP/1.1 101"), data)

    def test_status_counts(self):
        s = self.relay.status()
        for key in ("rooms", "connections", "messages_in", "messages_out", "bytes_in", "bytes_out", "refused"):
            self.assertIn(key, s)
        self.assertIn("rate", s["refused"])


class Listen(unittest.TestCase):
    def test_a_port_it_cannot_listen_on_is_one_line_and_status_2(self):
        # A port another program listens on (no SO_REUSEADDR here: the relay's own reuse of the
        # address does not get past a listener).
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        site = tempfile.mkdtemp(prefix="zyrn-relay-test-")
        try:
            with open(os.path.join(site, "index.html"), "w") as f:
                f.write("<!DOCTYPE html><title>t</title>")
            r = subprocess.run([RELAY, "--listen", f"127.0.0.1:{port}", "--site", site],
                               capture_output=True, text=True, timeout=30)
        finally:
            taken.close()
            shutil.rmtree(site)
        self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
        self.assertEqual(r.stderr, f"zyrn-relay: cannot listen on 127.0.0.1:{port}: Address already in use\n")


class Rooms(unittest.TestCase):
    def test_a_room_relays_and_a_late_watcher_catches_up_from_the_relay(self):
        relay = Relay()

        async def body():
            host, code = await create(relay)
            self.assertEqual(len(code), 8)
            guest = await join(relay, code.lower(), GUEST)
            self.assertEqual(await recv(guest), bytes([CAUGHT_UP, 0, 0, 0, 0, 0]))
            self.assertEqual(await recv(host), bytes([PEER, 1, GUEST]))
            for f in range(1, 101):
                await guest.send(bytes([DATA, HOST]) + b"g%d" % f)
                self.assertEqual(await recv(host), bytes([DATA, GUEST]) + b"g%d" % f)
                await host.send(bytes([INPUT, GUEST | WATCHER]) + b"frame %d" % f)
                self.assertEqual(await recv(guest), bytes([INPUT, HOST]) + b"frame %d" % f)
            watcher = await join(relay, code, WATCHER)
            for f in range(1, 101):
                self.assertEqual(await recv(watcher), bytes([INPUT, HOST]) + b"frame %d" % f)
            self.assertEqual(await recv(watcher), bytes([CAUGHT_UP, 0, 0, 0, 0, 100]))
            await host.send(bytes([INPUT, GUEST | WATCHER]) + b"frame 101")
            self.assertEqual(await recv(watcher), bytes([INPUT, HOST]) + b"frame 101")
            status = relay.status()
            # 200 relayed live and 2 of frame 101; the watcher's catch-up has no arrival of its own.
            self.assertEqual(status["added_latency_ms"]["forwarded"], 202)
            self.assertEqual((status["rooms"], status["connections"]), (1, 3))
            await host.close()
            self.assertEqual((await closed_with(guest))[0], 4004)
            self.assertEqual((await closed_with(watcher))[0], 4004)

        try:
            run(body())
        finally:
            err = relay.stop()
        self.assertRegex(err, r"room 1 opened \(1 open\)")
        self.assertRegex(err, r"room 1 closed: the host left; \d+ s, 101 inputs, 1 watchers at most \(0 open\)")


# Each bound over the sockets: the options that make it small, what the client does, and the close
# code, reason and /status cause it must meet. The in-process tests (hub_test.cpp) cover each at
# its edge; these show the server carries each one to the wire.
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


async def over_size(relay):
    host, code = await create(relay)
    await host.send(bytes([PING, 0]) + b"x" * 60)  # under: answered
    await recv(host)
    await host.send([bytes([DATA, GUEST]) + b"x" * 500, b"y" * 600])  # one message in two frames
    return host


async def text_frame(relay):
    ws = await connect(relay)
    await ws.send("a text message")
    return ws


async def flood(relay):
    host, code = await create(relay)
    for _ in range(200):
        await host.send(bytes([PING, 0]))
    return host


async def per_address(relay):
    kept = [await connect(relay, "127.0.0.3") for _ in range(3)]
    other = await connect(relay, "127.0.0.4")  # another address is not held back
    await other.send(bytes([PING, 0]))
    assert (await recv(other))[0] == PONG
    relay.kept = kept + [other]
    return await connect(relay, "127.0.0.3")


async def rooms(relay):
    relay.kept = [(await create(relay))[0] for _ in range(2)]
    ws = await connect(relay)
    await ws.send(bytes([CREATE, 1]))
    return ws


async def never_joins(relay):
    return await connect(relay)


async def idle(relay):
    host, code = await create(relay)
    relay.kept = [host]
    watcher = await join(relay, code, WATCHER)
    for _ in range(5):  # the host stays alive with PINGs; the watcher says nothing
        await asyncio.sleep(0.3)
        await host.send(bytes([PING, 0]))
    return watcher


async def lifetime(relay):
    host, code = await create(relay)
    for _ in range(10):  # busy all along
        await asyncio.sleep(0.1)
        await host.send(bytes([INPUT, WATCHER]) + b"i")
    return host


async def log_full(relay):
    host, code = await create(relay)
    for f in range(20):
        await host.send(bytes([INPUT, WATCHER]) + b"x" * 98)
    return host


async def malformed(relay):
    ws = await connect(relay)
    await ws.send(bytes([0x55, 0]))
    return ws


async def unexpected(relay):
    host, code = await create(relay)
    guest = await join(relay, code, GUEST)
    relay.kept = [host]
    await guest.send(bytes([INPUT, HOST]) + b"not the guest's to send")
    return guest


async def no_room(relay):
    ws = await connect(relay)
    await ws.send(bytes([JOIN, WATCHER]) + b"ZZZZZZZZ")
    return ws


async def room_full(relay):
    host, code = await create(relay)
    relay.kept = [host, await join(relay, code, GUEST)]
    ws = await connect(relay)
    await ws.send(bytes([JOIN, GUEST]) + code.encode())
    return ws


async def guest_wait(relay):
    host, code = await create(relay)
    watcher = await join(relay, code, WATCHER)  # a watcher is no guest
    for _ in range(8):  # busy all along
        await asyncio.sleep(0.1)
        await host.send(bytes([INPUT, WATCHER]) + b"i")
    return watcher


async def rooms_per_address(relay):
    relay.kept = [(await create(relay))[0] for _ in range(2)]
    other = await connect(relay, "127.0.0.4")  # another address may still host
    await other.send(bytes([CREATE, 1]))
    assert (await recv(other))[0] == CREATED
    relay.kept.append(other)
    ws = await connect(relay)
    await ws.send(bytes([CREATE, 1]))
    return ws


async def room_rate(relay):
    for _ in range(3):
        host, _ = await create(relay)
        await host.close()
    ws = await connect(relay)
    await ws.send(bytes([CREATE, 1]))
    return ws


async def join_failures(relay):
    host, code = await create(relay)
    relay.kept = [host]
    for _ in range(3):
        ws = await connect(relay)
        await ws.send(bytes([JOIN, WATCHER]) + b"ZZZZZZZZ")
        assert (await closed_with(ws))[0] == 4002
    ws = await connect(relay)
    await ws.send(bytes([JOIN, WATCHER]) + code.encode())  # the right code, but the address waits
    return ws


async def memory(relay):
    host, code = await create(relay)
    for f in range(40):
        await host.send(bytes([INPUT, WATCHER]) + b"m" * 60000)
    return host


BOUNDS = [
    # name, options, drive, close code, cause in /status
    ("message size", ["--max-message", "1K"], over_size, 1009, "too_big"),
    ("binary only", [], text_frame, 4011, "not_binary"),
    ("messages a second", ["--max-rate", "50"], flood, 4009, "rate"),
    ("connections per address", ["--max-per-address", "3"], per_address, 4008, "per_address"),
    ("rooms", ["--max-rooms", "2"], rooms, 4007, "rooms"),
    ("half-open", ["--test-mode"], never_joins, 4001, "join_timeout"),
    ("idle", ["--test-mode", "--idle-timeout", "1s"], idle, 4000, "idle"),
    ("room lifetime", ["--room-lifetime", "700ms", "--test-mode", "--idle-timeout", "5s"], lifetime, 4005,
     "lifetime"),
    ("input log", ["--max-log", "1K"], log_full, 4006, "log"),
    ("malformed", [], malformed, 4011, "malformed"),
    ("unexpected", [], unexpected, 4012, "unexpected"),
    ("no such room", [], no_room, 4002, "no_room"),
    ("room full", [], room_full, 4003, "room_full"),
    ("guest wait", ["--guest-wait", "500ms"], guest_wait, 4015, "guest_wait"),
    ("rooms per address", ["--max-rooms-per-address", "2"], rooms_per_address, 4007, "rooms_per_address"),
    ("new rooms a minute", ["--room-rate", "3"], room_rate, 4007, "room_rate"),
    ("failed joins", ["--join-failures", "3"], join_failures, 4016, "join_failures"),
    ("memory", ["--max-memory", "1M"], memory, 4014, "memory"),
]


class Bounds(unittest.TestCase):
    def test_each_bound_closes_with_its_code_and_reason(self):
        for name, options, drive, code, cause in BOUNDS:
            with self.subTest(bound=name):
                relay = Relay(*options)
                relay.kept = []
                try:
                    async def body():
                        try:
                            ws = await drive(relay)
                            got = await closed_with(ws, 5)
                        except websockets.ConnectionClosed as e:  # closed while it was still sending
                            got = (e.rcvd.code, e.rcvd.reason) if e.rcvd else (None, "")
                        # The others stay open.
                        for k in relay.kept:
                            await k.send(bytes([PING, 7]))
                            for _ in range(10):
                                m = await recv(k)
                                if m[:2] == bytes([PONG, 7]):
                                    break
                            self.assertEqual(m[:2], bytes([PONG, 7]))
                        return got + (relay.status()["refused"][cause],)

                    got_code, reason, count = run(body())
                    self.assertEqual(got_code, code, reason)
                    self.assertTrue(reason)
                    self.assertEqual(count, 1)
                finally:
                    relay.stop()

    def test_a_refused_watcher_that_reads_nothing_is_let_go(self):
        # A watcher that reads nothing behind a small window: its queue fills, it is refused while
        # the relay's writes to it wait, and it is read no more until its close frame is out. The
        # connection ends all the same (the frame out, or not in time).
        relay = Relay("--max-queue", "256K", "--max-log", "32M")
        watcher = None

        async def pong(ws, n):  # a PING answered (the host hears of the watcher on the way)
            await ws.send(bytes([PING, n]))
            for _ in range(10):
                m = await recv(ws)
                if m[0] != PEER:
                    break
            self.assertEqual(m, bytes([PONG, n]))

        try:
            async def body():
                host, code = await create(relay)
                nonlocal watcher
                watcher = RawWebSocket(relay, receive_buffer=4096)
                watcher.send(RawWebSocket.frame(0x2, bytes([JOIN, WATCHER]) + code.encode()))
                self.assertEqual(await recv(host), bytes([PEER, 1, WATCHER]))
                for f in range(300):  # until the watcher is refused; a PING now and then keeps pace
                    await host.send(bytes([INPUT, WATCHER]) + b"w" * 60000)
                    if f % 10 == 9:
                        await pong(host, f % 256)
                        if relay.status()["refused"]["too_slow"]:
                            break
                self.assertEqual(relay.status()["refused"]["too_slow"], 1)
                status = {}
                for _ in range(100):  # the relay's answers take their time: at most 100 turns
                    status = relay.status()
                    if status["connections"] == 1:
                        break
                    await pong(host, 1)  # the host stays, and the wait is the relay's
                    await asyncio.sleep(0.2)
                self.assertEqual(status["connections"], 1, "the relay held the refused watcher")

            run(body(), 60)
        finally:
            if watcher:
                watcher.close()
            relay.stop()

    def test_a_close_carries_the_relays_code_and_reason_whatever_pings_are_pending(self):
        # Pings with a body of their own, WebSocket and the relay's, around the message that makes
        # the relay close: the close frame is the relay's code and reason, never a ping's bytes.
        body = b"PINGBODY-0123456789"
        ping, relay_ping = RawWs.frame(9, body), RawWs.frame(2, bytes([PING, 7]) + body)
        bad, text = RawWs.frame(2, bytes([0x55, 0])), RawWs.frame(1, b"text")
        cases = [
            ("ping, then the bad message, one packet", [ping + bad], None, (4011, b"unknown message type")),
            ("the bad message, then a ping, one packet", [bad + ping], None, (4011, b"unknown message type")),
            ("the relay's PING, then the bad message", [relay_ping + bad], None, (4011, b"unknown message type")),
            ("pings on both sides of a text message", [ping + text + relay_ping], None,
             (4011, b"binary messages only")),
            ("a ping after the close, before the answer", [bad], ping, (4011, b"unknown message type")),
        ]
        relay = Relay()
        try:
            for name, packets, after_close, (code, reason) in cases:
                with self.subTest(case=name):
                    ws = RawWs(relay)
                    for packet in packets:
                        ws.s.sendall(packet)
                    got = ws.frames()
                    if after_close:
                        ws.s.sendall(after_close + RawWs.frame(8, code.to_bytes(2, "big")))
                        got += ws.frames()
                    ws.close()
                    closes = [p for op, p in got if op == 8]
                    self.assertEqual(len(closes), 1, got)
                    self.assertEqual((int.from_bytes(closes[0][:2], "big"), closes[0][2:]), (code, reason))
                    for op, payload in got:  # a pong answers its ping, before the close only
                        if op == 10:
                            self.assertEqual(payload, body)
                    ops = [op for op, _ in got]
                    self.assertEqual(ops[-1], 8, ops)
        finally:
            relay.stop()

    def test_a_close_of_the_librarys_own_never_carries_a_later_pings_bytes(self):
        # A frame the library refuses itself (an unknown opcode, a continuation of nothing, a
        # fragmented ping) makes it close with 1002 and a reason of its own, kept in the buffer it
        # also keeps a ping's payload in for the pong. The refused frame ends the library's read
        # (4096 bytes, filled up to it with pongs the library drops) and a ping follows: read in the
        # same turn of the loop before the close goes out, it was sent as the close (b"PINGBODY-").
        body = b"PINGBODY-0123456789"

        def pongs(n):  # n bytes of unsolicited pongs, which the library drops
            out = b""
            while n > 0:
                take = min(n, 131)
                if 0 < n - take < 6:
                    take = n - 6
                out += RawWs.frame(10, b"f" * (take - 6))
                n -= take
            return out

        refused = [("an unknown opcode", RawWs.frame(3, b"o"), b"bad opc"),
                   ("a continuation of nothing", RawWs.frame(0, b"c"), b"bad cont"),
                   ("a fragmented ping", RawWs.frame(9, b"f", fin=False), b"frag ctl")]
        relay = Relay()
        try:
            for name, frame, reason in refused:
                for boundary in (2048, 4096, 8192):
                    with self.subTest(refused=name, at=boundary):
                        ws = RawWs(relay)
                        ws.s.sendall(pongs(boundary - len(frame)) + frame + RawWs.frame(9, body))
                        got = ws.frames()
                        ws.close()
                        closes = [p for op, p in got if op == 8]
                        self.assertEqual(closes, [(1002).to_bytes(2, "big") + reason], got[-3:])
        finally:
            relay.stop()

    def test_behind_a_proxy_the_address_is_the_last_forwarded_one(self):
        relay = Relay("--forwarded-for", "--max-per-address", "1")
        try:
            async def body():
                def via(chain):
                    return websockets.connect(relay.url, ping_interval=None, open_timeout=5, close_timeout=2,
                                              extra_headers={"X-Forwarded-For": chain})
                a = await via("10.9.9.9, 192.0.2.1")
                b = await via("192.0.2.2")
                for ws in (a, b):
                    await ws.send(bytes([PING, 1]))
                    self.assertEqual(await recv(ws), bytes([PONG, 1]))
                c = await via("10.9.9.9, 192.0.2.2")  # the proxy's own entry is the last one
                return await closed_with(c)

            self.assertEqual(run(body())[0], 4008)
        finally:
            relay.stop()

    def test_a_connection_that_never_sends_a_request_is_closed(self):
        relay = Relay("--test-mode")
        try:
            # Nothing at all, or a head the relay reads itself (a method the library does not
            # know) that never ends: both closed by the handshake timeout, about a second.
            for sent in (b"", b"BREW / HTTP/1.1\r\nHost: x\r\n"):
                with self.subTest(sent=sent), socket.create_connection(("127.0.0.1", relay.port), timeout=5) as s:
                    s.sendall(sent)
                    start = time.monotonic()
                    self.assertEqual(s.recv(1), b"")
                    self.assertLess(time.monotonic() - start, 4.5)
        finally:
            relay.stop()


# Frames that carry no message: each counts in the rate bound as a message does (40 a second here),
# and a flood of them is closed with the rate's code.
FLOODS = [
    ("pings", RawWebSocket.frame(0x9) * 200),
    ("pings with a body", RawWebSocket.frame(0x9, b"p" * 60) * 50),
    ("pongs", RawWebSocket.frame(0xA, b"q") * 200),
    ("empty pongs", RawWebSocket.frame(0xA) * 200),
    ("empty continuation frames", RawWebSocket.frame(0x0, fin=False) * 200),
]


class Frames(unittest.TestCase):
    def test_floods_of_frames_without_messages_are_closed_for_their_rate(self):
        for name, batch in FLOODS:
            with self.subTest(flood=name):
                relay = Relay("--max-rate", "40")
                raw = None
                try:
                    kept = RawWebSocket(relay, "127.0.0.7")
                    raw = RawWebSocket(relay)
                    # The continuations continue a binary message's first frame.
                    raw.send(RawWebSocket.frame(0x2, bytes([PING, 0]), fin=False))
                    got = raw.flood(batch)
                    self.assertIsNotNone(got, "never closed")
                    self.assertEqual(got[0], 4009, got)
                    self.assertEqual(relay.status()["refused"]["rate"], 1)

                    # Another connection is served as before.
                    kept.send(RawWebSocket.frame(0x2, bytes([PING, 5])))
                    got = []
                    for _ in range(10):
                        got += kept.frames()
                        if got:
                            break
                        kept.rest += kept.sock.recv(4096)
                    self.assertEqual(got, [(0x2, bytes([PONG, 5]))])
                    kept.close()
                finally:
                    if raw:
                        raw.close()
                    relay.stop()

    def test_a_flood_that_reads_nothing_back_is_let_go(self):
        # The client reads none of the relay's answers and never waits: each of the relay's reads
        # brings pings, and the library writes a pong at each chance to write before the relay
        # may write its close frame. Refused, the connection ends all the same (the reset: the
        # relay closed with the client's frames unread).
        relay = Relay("--max-rate", "40")
        raw = None
        try:
            raw = RawWebSocket(relay)
            batch = RawWebSocket.frame(0x9, b"p" * 125) * 100
            raw.sock.setblocking(False)
            gone = None
            end = time.monotonic() + 30
            while gone is None and time.monotonic() < end:
                select.select([], [raw.sock], [], 0.5)
                try:
                    raw.sock.send(batch)
                except BlockingIOError:
                    pass
                except OSError as e:
                    gone = e
            self.assertIsNotNone(gone, "the relay held the connection")
            status = relay.status()
            # Refused for its rate; on a machine slow enough that the pongs fill the client's
            # window before the first count, the library stops reading it and the WebSocket's
            # time to CREATE or JOIN ends it instead: let go either way, and only once.
            refused = status["refused"]
            self.assertEqual((refused["rate"] + refused["join_timeout"], status["connections"]),
                             (1, 0), status)
        finally:
            if raw:
                raw.close()
            relay.stop()

    def test_a_few_control_frames_are_within_the_rate(self):
        relay = Relay("--max-rate", "40")
        try:
            raw = RawWebSocket(relay)
            raw.send(RawWebSocket.frame(0x9, b"hello") + RawWebSocket.frame(0xA) +
                     RawWebSocket.frame(0x2, bytes([PING, 3])))
            got = []
            end = time.monotonic() + 5
            while len(got) < 2 and time.monotonic() < end:
                raw.rest += raw.sock.recv(4096)
                got += raw.frames()
            self.assertEqual(sorted(got), [(0x2, bytes([PONG, 3])), (0xA, b"hello")])
            raw.close()
            self.assertEqual(relay.status()["refused"]["rate"], 0)
        finally:
            relay.stop()


class Sockets(unittest.TestCase):
    def test_one_address_cannot_hold_the_connections(self):
        relay = Relay("--max-sockets-per-address", "4")
        held = []
        try:
            for _ in range(4):  # silent, from one address
                held.append(socket.create_connection(("127.0.0.1", relay.port), timeout=5,
                                                     source_address=("127.0.0.5", 0)))
            # A newcomer from another address gets the page at once.
            with socket.create_connection(("127.0.0.1", relay.port), timeout=5,
                                          source_address=("127.0.0.6", 0)) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 200"))
            # A fifth from the first address is hung up without an answer.
            with socket.create_connection(("127.0.0.1", relay.port), timeout=5,
                                          source_address=("127.0.0.5", 0)) as s:
                try:
                    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    answer = s.recv(4096)
                except ConnectionError:
                    answer = b""
                self.assertEqual(answer, b"")
            self.assertGreaterEqual(relay.status()["refused"]["sockets_per_address"], 1)
            held.pop().close()  # one ending makes room for another
            status = 0
            for _ in range(50):  # the relay sees the close on its next turn
                s = socket.create_connection(("127.0.0.1", relay.port), timeout=5, source_address=("127.0.0.5", 0))
                try:
                    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    status = s.recv(4096).startswith(b"HTTP/1.1 200")
                except ConnectionError:
                    status = False
                finally:
                    s.close()
                if status:
                    break
                time.sleep(0.05)
            self.assertTrue(status)
        finally:
            for s in held:
                s.close()
            relay.stop()


def memory_limit(limit):
    """The command's prefix and the child's set-up that hold the relay to limit bytes: a scope
    with the unit's MemoryMax where systemd-run --user can make one, else RLIMIT_AS."""
    scope = ["systemd-run", "--user", "--scope", "--quiet", "-p", f"MemoryMax={limit}", "-p", "MemorySwapMax=0"]
    if shutil.which("systemd-run"):
        try:
            if subprocess.run(scope + ["true"], capture_output=True, timeout=10).returncode == 0:
                return scope, None, "MemoryMax"
        except subprocess.TimeoutExpired:
            pass

    # A sanitizer's shadow takes terabytes of address space: RLIMIT_AS cannot hold such a relay.
    with open(RELAY, "rb") as f:
        if b"__asan_init" in f.read():
            return None

    def address_space():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return (), address_space, "RLIMIT_AS"


def attack(relay, sources, rooms_each, budget, results):
    """From each source address, rooms_each rooms whose hosts send INPUT of 60,000 bytes until
    the relay closes them or each sent budget bytes; results gets each room's close code."""
    payload = RawWebSocket.frame(0x2, bytes([INPUT, WATCHER]) + b"a" * 60000)
    rooms = []
    for source in sources:
        for _ in range(rooms_each):
            try:
                raw = RawWebSocket(relay, source)
                raw.send(RawWebSocket.frame(0x2, bytes([CREATE, 1])))
                rooms.append([raw, 0, None])
            except (OSError, AssertionError):
                results.append("refused")
    end = time.monotonic() + 20
    while time.monotonic() < end and any(r[2] is None and r[1] < budget for r in rooms):
        for r in rooms:
            raw = r[0]
            if r[2] is not None or r[1] >= budget:
                continue
            try:
                if select.select([raw.sock], [], [], 0)[0]:
                    chunk = raw.sock.recv(65536)
                    raw.rest += chunk
                    for opcode, body in raw.frames():
                        if opcode == 8:
                            r[2] = int.from_bytes(body[:2], "big")
                    if not chunk and r[2] is None:
                        r[2] = "gone"
                    if r[2] is not None:
                        continue
                raw.send(payload)
                r[1] += len(payload)
            except OSError:
                r[2] = r[2] or "gone"
    for raw, sent, code in rooms:
        results.append(code)
        raw.close()


class Memory(unittest.TestCase):
    def test_a_room_keeps_relaying_while_many_addresses_fill_the_memory(self):
        # The relay may hold 64 MiB; the system gives it 160 (its own start takes about 12): 64
        # addresses of 127.0.0.0/8 hosting 4 rooms each could log 1 GiB with --max-log 4M.
        limit = memory_limit(160 * 1024 * 1024)
        if limit is None:
            self.skipTest("no MemoryMax scope here, and RLIMIT_AS cannot hold a sanitized relay")
        prefix, preexec, how = limit
        relay = Relay("--max-memory", "64M", "--max-log", "4M", "--max-rooms-per-address", "4",
                      "--max-sockets-per-address", "8", prefix=prefix, preexec=preexec)
        results = []
        try:
            async def body():
                host, code = await create(relay)
                guest = await join(relay, code, GUEST)
                await recv(guest)  # CAUGHT_UP
                await recv(host)   # PEER
                sources = ["127.0.0.%d" % i for i in range(2, 66)]
                threads = [threading.Thread(target=attack, args=(relay, sources[i::8], 4, 4 << 20, results))
                           for i in range(8)]
                for t in threads:
                    t.start()
                f = 0
                while f < 60 or any(t.is_alive() for t in threads):
                    self.assertLess(f, 3000, "the attack did not end")
                    sent = time.monotonic()
                    await host.send(bytes([INPUT, GUEST]) + f.to_bytes(4, "big"))
                    # No message stalls: each comes well within its bound.
                    self.assertEqual(await recv(guest, 2), bytes([INPUT, HOST]) + f.to_bytes(4, "big"))
                    await guest.send(bytes([DATA, HOST]) + f.to_bytes(4, "big"))
                    self.assertEqual(await recv(host, 2), bytes([DATA, GUEST]) + f.to_bytes(4, "big"))
                    if f % 10 == 0:
                        memory = relay.status()["memory"]
                        self.assertLessEqual(memory["held"], memory["bound"])
                    f += 1
                    await asyncio.sleep(max(0, sent + 1 / 30 - time.monotonic()))
                for t in threads:
                    t.join(30)
                self.assertEqual(relay.proc.poll(), None, "the relay died")
                status = relay.status()
                self.assertGreater(status["refused"]["memory"], 0, (how, status))
                self.assertIn(4014, results, results)
                self.assertLessEqual(status["memory"]["held"], status["memory"]["bound"])

            run(body(), 120)
        finally:
            err = relay.stop()  # fails the test if the relay died (std::bad_alloc aborts)
        self.assertNotIn("bad_alloc", err)


    def test_status_says_when_the_relay_is_short_of_memory(self):
        relay = Relay("--max-memory", "2M")
        try:
            async def body():
                host, code = await create(relay)
                memory = relay.status()["memory"]
                self.assertEqual((memory["bound"], memory["short"], memory["over"]), (2 << 20, False, False))
                for f in range(100):  # INPUT until what the relay holds passes half its bound
                    await host.send(bytes([INPUT, WATCHER]) + b"m" * 60000)
                    await host.send(bytes([PING, f]))
                    self.assertEqual(await recv(host), bytes([PONG, f]))
                    memory = relay.status()["memory"]
                    if memory["short"]:
                        break
                self.assertTrue(memory["short"], memory)
                self.assertFalse(memory["over"])
                self.assertGreaterEqual(memory["held"], 1 << 20)
                # The room holds more than its share: its next INPUT closes it, and gives it back.
                await host.send(bytes([INPUT, WATCHER]) + b"m")
                self.assertEqual(await closed_with(host), (4014, "the relay is short of memory"))
                memory = relay.status()["memory"]
                self.assertFalse(memory["short"], memory)
                self.assertLess(memory["held"], 1 << 20)

            run(body())
        finally:
            relay.stop()


class Crowd(unittest.TestCase):
    def test_a_room_keeps_relaying_among_silent_connections_and_a_flood(self):
        relay = Relay("--test-mode", "--join-timeout", "20s", "--max-per-address", "1000",
                      "--max-sockets-per-address", "1000")
        silent_tcp = []
        try:
            async def body():
                for i in range(150):
                    silent_tcp.append(socket.create_connection(("127.0.0.1", relay.port), timeout=5))
                silent_ws = [await connect(relay, "127.0.0.%d" % (10 + i % 50)) for i in range(100)]
                host, code = await create(relay)
                guest = await join(relay, code, GUEST)
                await recv(guest)  # CAUGHT_UP
                await recv(host)   # PEER
                # The flooder hosts a room of its own and sends DATA to a guest that is not there:
                # nothing comes back to it, so nothing of the client's own holds its reading back.
                flooder, _ = await create(relay)
                stop = asyncio.Event()
                flood_end = []

                async def flood():
                    try:
                        while not stop.is_set():
                            for _ in range(50):
                                await flooder.send(bytes([DATA, GUEST]) + b"f" * 60)
                            await asyncio.sleep(0)
                        flood_end.append(await closed_with(flooder))
                    except websockets.ConnectionClosed as e:
                        flood_end.append((e.rcvd.code, e.rcvd.reason) if e.rcvd else (None, str(e)))

                flood_task = asyncio.create_task(flood())
                worst = 0.0
                frames = 60
                for f in range(frames):  # 2 s at 30 a second, each frame there and back
                    sent = time.monotonic()
                    await host.send(bytes([INPUT, GUEST]) + f.to_bytes(4, "big"))
                    m = await recv(guest, 2)
                    self.assertEqual(m, bytes([INPUT, HOST]) + f.to_bytes(4, "big"))
                    await guest.send(bytes([DATA, HOST]) + f.to_bytes(4, "big"))
                    m = await recv(host, 2)
                    self.assertEqual(m, bytes([DATA, GUEST]) + f.to_bytes(4, "big"))
                    worst = max(worst, time.monotonic() - sent)
                    await asyncio.sleep(max(0, sent + 1 / 30 - time.monotonic()))
                stop.set()
                await flood_task
                self.assertEqual(flood_end[0][0], 4009, flood_end)
                # No frame stalled: each round trip well under a frame's worth of slack times ten.
                self.assertLess(worst, 0.5)
                for ws in silent_ws:
                    self.assertFalse(ws.closed)
                for s in silent_tcp:  # the silent TCP connections were closed by the handshake timeout
                    s.settimeout(3)
                    self.assertEqual(s.recv(1), b"")
                status = relay.status()
                self.assertEqual(status["refused"]["rate"], 1)
                self.assertEqual(status["rooms"], 1)  # the flooder's is gone

            run(body(), 60)
        finally:
            for s in silent_tcp:
                s.close()
            relay.stop()


def chromium_dom(url):
    """The page's document after it ran in headless Chromium, or None without Chromium."""
    chromium = shutil.which("chromium")
    if not chromium:
        return None
    profile = tempfile.mkdtemp(prefix="zyrn-relay-chromium-")
    try:
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        out = subprocess.run([chromium, *flags, "--virtual-time-budget=600000", "--dump-dom", url],
                             capture_output=True, text=True, timeout=240)
        return out.stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)


PROBE_PAGE = """<!DOCTYPE html><meta charset="utf-8"><title>probe</title>
<pre id="out">not run</pre><script src="probe.js"></script><script>document.title = "inline ran";</script>
"""
# The headless browser's virtual time runs ahead of a WebSocket's real one: a synchronous request
# to the relay every 100 ms of it lets real time pass until the room's code is in.
PROBE_JS = """
const out = document.getElementById("out");
out.textContent = "started";
const poll = setInterval(() => {
  if (out.textContent.startsWith("created")) return clearInterval(poll);
  const x = new XMLHttpRequest();
  x.open("GET", "/status", false);
  x.send();
}, 100);
const ws = new WebSocket("ws://" + location.host + "/relay", "zyrn-relay");
ws.binaryType = "arraybuffer";
ws.onopen = () => ws.send(new Uint8Array([1, 1]));
ws.onmessage = (e) => {
  const b = new Uint8Array(e.data);
  out.textContent = "created " + String.fromCharCode(...b.slice(2));
};
ws.onerror = () => { out.textContent = "websocket error"; };
"""


class Browser(unittest.TestCase):
    """Pages under the relay's Content-Security-Policy in headless Chromium: the site's own script
    and its WebSocket to the relay run, an inline script does not; the browser build's site
    (ZYRN_WEB_SITE, as ./test.sh sets it) runs its frames."""

    def page_dom(self, site, path):
        """The DOM chromium shows of PATH served by a relay of SITE, and the relay (stopped when
        the test ends, so that what it counted can still be asked); skips without chromium (fails
        with ZYRN_WEB_REQUIRED=1, as the page's tests do)."""
        relay = Relay(site=site)
        self.addCleanup(relay.stop)
        dom = chromium_dom(f"http://127.0.0.1:{relay.port}/{path}")
        if dom is None:
            if os.environ.get("ZYRN_WEB_REQUIRED") == "1":
                self.fail("no chromium (Debian's package chromium)")
            self.skipTest("no chromium (Debian's package chromium)")
        return dom, relay

    def test_the_policy_lets_the_sites_own_script_and_websocket_run(self):
        site = tempfile.mkdtemp(prefix="zyrn-relay-probe-")
        self.addCleanup(shutil.rmtree, site)  # after the relay that serves it has stopped
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write(PROBE_PAGE)
        with open(os.path.join(site, "probe.js"), "w") as f:
            f.write(PROBE_JS)
        dom, relay = self.page_dom(site, "index.html")
        self.assertRegex(dom, r'<pre id="out">created [0-9A-Z]{8}</pre>')
        self.assertIn("<title>probe</title>", dom)  # the inline script was refused
        self.assertEqual(relay.status()["rooms_opened"], 1)

    def test_the_browser_build_runs_under_the_policy(self):
        site = os.environ.get("ZYRN_WEB_SITE", "")
        if not os.path.isfile(os.path.join(site, "zyrn.wasm")):
            if os.environ.get("ZYRN_WEB_REQUIRED") == "1":
                self.fail("no browser build in ZYRN_WEB_SITE")
            self.skipTest("no browser build (ZYRN_WEB_SITE)")
        dom, _ = self.page_dom(site, "index.html?frames=30")
        self.assertRegex(dom, r"frame 30 \d+ [0-9a-f]{8}")


# The status that tells ctest a test was skipped (its SKIP_RETURN_CODE in tests/CMakeLists.txt):
# unittest's own status is 0 whether its tests ran or were skipped, which ctest shows as passed.
SKIPPED = 77


def main():
    """Runs the tests named on the command line; the status is 1 when one failed, else SKIPPED
    when one was skipped (what it needed is missing: the group did not run whole), else 0."""
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        for test, why in result.skipped:
            print(f"skipped {test.id()}: {why}", file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)


if __name__ == "__main__":
    RELAY = sys.argv.pop(1)
    main()
