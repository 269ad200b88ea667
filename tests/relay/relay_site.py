#!/usr/bin/python3
"""zyrn-relay's site over HTTP, on 127.0.0.1: the site's headers, types, encodings and
validators, every answer short of a file with its status and the site's headers (a table), what
is sent with a first head reaching the library, and pages under the relay's policy in headless
Chromium.

Usage: relay_site.py ZYRN_RELAY [unittest arguments]"""
import base64
import gzip
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import relay_net
from relay_net import PING, PONG, RawWs, Relay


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
        status, h, body = r.http("HEAD /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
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


if __name__ == "__main__":
    relay_net.main(needs_websockets=True)
