#!/usr/bin/python3
"""zyrn-relay's bounds over the wire: each bound from a table of cases (the options that make it
small, what the client does, the close code, reason and /status cause), a refused client that
reads nothing, the close frame's code and reason whatever pings come around it (the library's
own closes too), the address behind a proxy and a connection that never sends its request.

Usage: relay_bounds.py ZYRN_RELAY [unittest arguments]"""
import asyncio
import socket
import time
import unittest

import relay_net
from relay_net import (CREATE, CREATED, DATA, GUEST, HOST, INPUT, JOIN, PEER, PING, PONG, WATCHER,
                       RawWebSocket, RawWs, Relay, closed_with, connect, create, join, recv, run, websockets)


# Each bound over the sockets: the options that make it small, what the client does, and the close
# code, reason and /status cause it must meet. The in-process tests (hub_test.cpp) cover each at
# its edge; these show the server carries each one to the wire.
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


if __name__ == "__main__":
    relay_net.main(needs_websockets=True)
