#!/usr/bin/python3
"""zyrn-relay as a program: a port it cannot listen on is one line and status 2, and SIGINT or
SIGTERM stops it, every member of a room closed with 1001 first.

Usage: relay_process.py ZYRN_RELAY [unittest arguments]"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

import relay_net
from relay_net import GUEST, WATCHER, Relay, closed_with, create, join, run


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
            r = subprocess.run([relay_net.RELAY, "--listen", f"127.0.0.1:{port}", "--site", site],
                               capture_output=True, text=True, timeout=30)
        finally:
            taken.close()
            shutil.rmtree(site)
        self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
        self.assertEqual(r.stderr, f"zyrn-relay: cannot listen on 127.0.0.1:{port}: Address already in use\n")



class Stop(unittest.TestCase):
    def test_a_signal_stops_the_relay_after_closing_every_member_with_1001(self):
        # SIGINT (Ctrl-C) and SIGTERM (the service's stop) alike: the room's members get the
        # relay's close, then the relay ends with status 0 and its last line.
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                relay = Relay()
                try:
                    async def body():
                        host, code = await create(relay)
                        guest = await join(relay, code, GUEST)
                        watcher = await join(relay, code, WATCHER)
                        relay.proc.send_signal(sig)
                        return [await closed_with(ws) for ws in (host, guest, watcher)]

                    self.assertEqual(run(body()), [(1001, "the relay is stopping")] * 3)
                    self.assertEqual(relay.proc.wait(10), 0)
                finally:
                    err = relay.stop()
                self.assertTrue(err.endswith("zyrn-relay: stopped\n"), err)

if __name__ == "__main__":
    relay_net.main(needs_websockets=True)
