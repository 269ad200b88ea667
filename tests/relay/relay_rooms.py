#!/usr/bin/python3
"""zyrn-relay's rooms over the wire: a room that relays both ways, a late watcher that catches up
from the relay's log, the room's lines on standard error and its counters in /status.

Usage: relay_rooms.py ZYRN_RELAY [unittest arguments]"""
import unittest

import relay_net
from relay_net import (CAUGHT_UP, DATA, GUEST, HOST, INPUT, PEER, WATCHER, Relay, closed_with, create, join,
                       recv, run)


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


if __name__ == "__main__":
    relay_net.main(needs_websockets=True)
