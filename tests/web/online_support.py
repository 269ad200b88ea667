"""What the tests of the page in sessions through zyrn-relay (online.py) are made of: native
copies of the program (Native: each with its own script, trace, recording and --instance-dir),
pages in a headless Chromium of their own (Page), the native --replay of a recording, a two-player
match's scripts, and the test case that serves a copy of the site through a relay on 127.0.0.1
(Online). ZYRN, the program, is set by online.py from its command line."""
import base64
import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "relay"))
import browsers  # noqa: E402
import relay_net  # noqa: E402

ZYRN = None
# The browser build's site, as for the other page tests (./test.sh sets it).
SITE = os.environ.get("ZYRN_WEB_SITE") or os.path.join(HERE, "..", "..", "build-web", "site")
CYCLE_LOAD = "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycle.wav 41 0"
DEAD_LOAD = "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycledead.wav 41 0"


def frame_before(trace, prefix, nth):
    """The frame presented last before the nth line that starts with prefix (-1: fewer)."""
    frame = 0
    for line in trace:
        if line.startswith("frame "):
            frame = int(line.split()[1])
        if line.startswith(prefix):
            nth -= 1
            if nth == 0:
                return frame
    return -1


def first_difference(a, b):
    i = 0
    while i < len(a) and i < len(b) and a[i] == b[i]:
        i += 1
    return i


class Native:
    """One copy of the program, headless, with its script, trace, recording and instance folder
    in dir; stderr kept."""

    def __init__(self, dir, name, script, *args, env=None):
        self.name, self.dir = name, dir
        path = lambda ext: os.path.join(dir, name + ext)  # noqa: E731
        with open(path(".script"), "w") as f:
            f.write(script)
        self.trace_path, self.record_path, self.err_path = path(".trace"), path(".rec"), path(".err")
        with open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(
                [ZYRN, "--headless", "--script", path(".script"), "--trace", self.trace_path,
                 "--record", self.record_path, "--instance-dir", path(".instance"), *args],
                stdout=subprocess.DEVNULL, stderr=err, env=env)

    def said(self):
        with open(self.err_path) as f:
            return f.read()

    def wait_for(self, pattern, seconds=20):
        """The first group of the first line of stderr matching pattern (bounded)."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            m = re.search(pattern, self.said())
            if m:
                return m.group(1)
            time.sleep(0.02)
        raise AssertionError(f"{self.name} never said /{pattern}/:\n{self.said()}")

    def trace(self):
        with open(self.trace_path) as f:
            return f.read().splitlines()

    def last_frame(self):
        """The last frame its trace holds so far (-1: none yet)."""
        try:
            with open(self.trace_path) as f:
                frames = re.findall(r"^frame ([0-9]+) ", f.read(), re.M)
        except FileNotFoundError:
            return -1
        return int(frames[-1]) if frames else -1

    def wait_frame(self, n, seconds=60):
        """Until its trace reaches frame n (bounded)."""
        deadline = time.time() + seconds
        while self.last_frame() < n:
            if time.time() > deadline:
                raise AssertionError(f"{self.name} never reached frame {n}:\n{self.said()}")
            time.sleep(0.02)

    @contextlib.contextmanager
    def held(self, kill=False):
        """Stopped (SIGSTOP) for the block, then let go; killed first as the block ends with
        kill."""
        self.proc.send_signal(signal.SIGSTOP)
        try:
            yield
        finally:
            if kill:
                self.proc.kill()
            self.proc.send_signal(signal.SIGCONT)

    def finish(self, seconds=120):
        try:
            self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError(f"{self.name} did not end within {seconds} s:\n{self.said()}")
        return self.proc.returncode

    def stop(self):
        """Ends it if it still runs (a test that failed half-way)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.kill()
            self.proc.wait()


def run_native(dir, name, script, *args):
    """A native run alone (no session) to its end: its trace."""
    n = Native(dir, name, script, *args)
    assert n.finish(60) == 0, n.said()
    return n.trace()


def replay(dir, recording, frames):
    """The native --replay of a recording's text: its trace."""
    path = os.path.join(dir, "replayed.rec")
    with open(path, "w") as f:
        f.write(recording + "\n")
    trace = os.path.join(dir, "replayed.trace")
    subprocess.run([ZYRN, "--headless", "--replay", path, "--trace", trace, "--frames", str(frames),
                    "--instance-dir", os.path.join(dir, "replay.instance")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    with open(trace) as f:
        return f.read().splitlines()


def two_player_match(dir):
    """The menu's two-player mode as one machine plays it, to learn where the match starts and
    ends: (start, end, the host's script, the guest's: its blue keys are its arrows)."""
    first = run_native(dir, "learn1", "110 tap 100 84\n", "--frames", "700")
    start = frame_before(first, CYCLE_LOAD, 2)
    assert start > 110, "the two-player mode never started"
    at = lambda r: str(start + r)  # noqa: E731
    host = (f"110 tap 100 84\n{at(4)} key down right\n{at(40)} key down down\n{at(40)} key up right\n"
            f"{at(80)} key down left\n{at(80)} key up down\n")
    guest = f"{at(20)} key press down\n{at(60)} key press right\n"
    local = (f"110 tap 100 84\n{at(4)} key down right\n{at(20)} key press button2\n"
             f"{at(40)} key down down\n{at(40)} key up right\n{at(60)} key press button4\n"
             f"{at(80)} key down left\n{at(80)} key up down\n")
    second = run_native(dir, "learn2", local, "--frames", str(start + 600))
    end = frame_before(second, DEAD_LOAD, 1)
    assert end > start, "the match never ended"
    return start, end, host, guest


class Page:
    """The site's index.html?QUERY in a headless Chromium of its own (a browser process each)."""

    def __init__(self, port, query, width=1280, height=800, scale=1.0, touch=False):
        self.b = browsers.Chromium(width, height, scale, touch)
        self.b.open(f"http://127.0.0.1:{port}/index.html?{query}")
        # Loaded, its script run (a loaded machine takes time).
        self.until("document.readyState === 'complete'")

    def eval(self, expression):
        return self.b.eval(expression)

    def text(self, element):
        return self.eval(f"(e => e ? e.textContent : null)(document.getElementById('{element}'))")

    def until(self, expression, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                value = self.eval(expression)
            except RuntimeError as e:
                # The page went to another address (its own link, a reload) while asked: ask again.
                if "navigated or closed" not in str(e) and "context" not in str(e):
                    raise
                value = None
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError(f"never true in the page: {expression}\ntrace: "
                             f"{(self.text('trace') or '')[-600:]}\ntold: {self.text('nettold')}")

    def done(self, seconds=180):
        """The scripted run's whole trace, once it has finished."""
        self.until("document.title === 'done'", seconds)
        return self.text("trace").splitlines()

    def room(self):
        return self.until("(e => e && e.textContent)(document.getElementById('roomcode'))")

    def shot(self, path):
        data = self.b.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        self.b.close()


def needs_site(test):
    if not os.path.isfile(os.path.join(SITE, "zyrn.wasm")):
        if os.environ.get("ZYRN_WEB_REQUIRED") == "1":
            test.fail("no browser build in ZYRN_WEB_SITE")
        test.skipTest("no browser build (ZYRN_WEB_SITE)")
    if not shutil.which("chromium"):
        if os.environ.get("ZYRN_WEB_REQUIRED") == "1":
            test.fail("no chromium (Debian's package chromium)")
        test.skipTest("no chromium")


class Online(unittest.TestCase):
    """A relay serving a copy of the site with the test's scripts in it (the relay reads its site
    at start, and serves no link out of it)."""

    def setUp(self):
        needs_site(self)
        self.dir = tempfile.mkdtemp(prefix="zyrn-online-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.site = os.path.join(self.dir, "site")
        shutil.copytree(SITE, self.site)
        self.pages = []

    def serve(self, scripts):
        for name, text in scripts.items():
            with open(os.path.join(self.site, name), "w") as f:
                f.write(text)
        self.relay = relay_net.Relay(site=self.site)
        self.addCleanup(self.relay.stop)
        self.port = self.relay.port
        self.ws = f"ws://127.0.0.1:{self.port}"

    def native(self, name, script, *args, env=None):
        n = Native(self.dir, name, script, *args, env=env)
        self.addCleanup(n.stop)
        return n

    def page(self, query, **size):
        p = Page(self.port, query, **size)
        self.pages.append(p)
        self.addCleanup(p.close)
        return p

    def assertSameTrace(self, a, b, what):
        at = first_difference(a, b)
        self.assertTrue(at == len(a) == len(b),
                        f"{what}: line {at}: {a[at] if at < len(a) else '(end)'!r} vs "
                        f"{b[at] if at < len(b) else '(end)'!r}")

    def assertWholeMatch(self, trace, start, end):
        """The mode started, the match ended (with the delay's frames after the script's), and the
        run went back to the menu and ended well."""
        self.assertEqual(trace[-1], "exit 0")
        d = frame_before(trace, CYCLE_LOAD, 2) - start
        self.assertGreaterEqual(d, 1, "the match started, its input delayed by D")
        self.assertEqual(frame_before(trace, DEAD_LOAD, 1), end + d, "and ended")
