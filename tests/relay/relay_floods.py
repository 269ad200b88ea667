#!/usr/bin/python3
"""zyrn-relay under floods and load: floods of pings, pongs and empty fragments closed for their
rate, one address's silent sockets beside a newcomer from another, a room that keeps relaying
while 64 addresses fill the logs with the relay held to 160 MiB, and one that keeps relaying among
silent connections and a flood.

Usage: relay_floods.py ZYRN_RELAY [unittest arguments]"""
import asyncio
import resource
import select
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

import relay_net
from relay_net import (CREATE, DATA, GUEST, HOST, INPUT, PING, PONG, WATCHER, RawWebSocket, Relay, closed_with,
                       connect, create, join, recv, run, websockets)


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
    with open(relay_net.RELAY, "rb") as f:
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
                # No frame stalled: every round trip came back within recv's bound (2 s a way).
                # How long the worst took is a figure, not a verdict (bench/relay_load.py measures
                # the relay's added latency): printed, never compared with a time.
                print("crowd: worst round trip %.3f s" % worst, file=sys.stderr)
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


if __name__ == "__main__":
    relay_net.main(needs_websockets=True)
