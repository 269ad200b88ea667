#!/usr/bin/python3
"""The page in sessions through zyrn-relay on 127.0.0.1 (a port of its own, port 0): pages in
headless Chromium, each its own browser process, and native copies of the program, each with its
own --instance-dir. A whole two-player match between two pages, a native host with a page as its
guest and a page watching from late: every trace equal, and equal to the native --replay of the
session's recording. The online panel: a room's code and link, the waiting screen, the session's
line, the refusals, and a desync's "out of sync at frame N". Every wait is bounded.

Usage: online.py ZYRN_RELAY ZYRN [unittest arguments]   (the site: ZYRN_WEB_SITE, else
                                                         build-web/site)
       online.py ZYRN_RELAY ZYRN --screenshots DIR      (the online panel at a phone's and a
                                                         desktop's size: DIR/web-online-*.png)"""
import base64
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
import drive  # noqa: E402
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
        self.b = drive.Chromium(width, height, scale, touch)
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


class Pages(Online):
    def test_two_pages_play_a_whole_match_frame_for_frame(self):
        start, end, host, guest = two_player_match(self.dir)
        frames = end + 20 + 60
        self.serve({"host.txt": host + f"{end + 20} tap 120 160\n", "guest.txt": guest})
        a = self.page(f"online=host&script=host.txt&frames={frames}&record=1")
        code = a.room()
        self.assertRegex(code, r"^[0-9A-Z]{8}$")
        b = self.page(f"room={code}&script=guest.txt&frames={frames}&record=1")
        ta, tb = a.done(), b.done()
        self.assertWholeMatch(ta, start, end)
        self.assertSameTrace(ta, tb, "host page and guest page")
        # The session's recording, from either page, replays natively frame for frame.
        for p in (a, b):
            self.assertSameTrace(replay(self.dir, p.text("record"), frames), ta,
                                 "a page's recording replayed natively")
        self.assertEqual(a.text("record"), b.text("record"))


class NativeAndPages(Online):
    def test_a_native_host_a_page_guest_and_a_page_watching_from_late(self):
        start, end, host, guest = two_player_match(self.dir)
        frames = end + 20 + 60
        self.serve({"guest.txt": guest})
        h = self.native("host", host + f"{end + 20} tap 120 160\n", "--host", self.ws,
                   "--frames", str(frames))
        code = h.wait_for(r"room ([0-9A-Z]{8}) on ws://")
        self.assertIn(f"\nzyrn: the link: http://127.0.0.1:{self.port}/index.html?room={code}\n",
                      h.said())
        g = self.page(f"room={code}&script=guest.txt&frames={frames}")
        deadline = time.time() + 60
        while h.last_frame() < 300:
            self.assertLess(time.time(), deadline, "the host never reached frame 300")
            time.sleep(0.02)
        # The host is held while the watcher comes (the players run unpaced and could otherwise
        # end the room first); the guest waits meanwhile, well within the session's time-out.
        h.proc.send_signal(signal.SIGSTOP)
        try:
            w = self.page(f"watch={code}&frames={frames}")
            w.until("/frame 1 /.test(document.getElementById('trace').textContent)")
        finally:
            h.proc.send_signal(signal.SIGCONT)
        self.assertEqual(h.finish(), 0, h.said())
        th, tg, tw = h.trace(), g.done(), w.done()
        self.assertWholeMatch(th, start, end)
        self.assertSameTrace(th, tg, "native host and page guest")
        self.assertSameTrace(th, tw, "native host and late page watcher")
        with open(h.record_path) as f:
            self.assertSameTrace(replay(self.dir, f.read().rstrip("\n"), frames), th,
                                 "the host's recording replayed")


    def test_a_page_guest_that_goes_and_comes_back_plays_on(self):
        # The guest's page goes to the link again in its tab (a reload: its connection lost): the
        # tab's session storage proves it is the guest that left (another page would be refused),
        # it catches up from the room's log and plays on from where the host waits.
        self.serve({"again.txt": "600 key press right\n"})
        h = self.native("host", "110 tap 100 84\n", "--host", self.ws, "--input-delay", "2",
                   "--frames", "700")
        code = h.wait_for(r"room ([0-9A-Z]{8}) on ws://")
        first = self.page(f"room={code}")
        deadline = time.time() + 60
        while h.last_frame() < 300:
            self.assertLess(time.time(), deadline, "the host never reached frame 300")
            time.sleep(0.02)
        first.eval(f"location.replace('/index.html?room={code}&script=again.txt&frames=700')")
        trace = first.done()
        self.assertEqual(h.finish(), 0, h.said())
        self.assertIn("is back", h.said())
        logged = int(h.wait_for(r"frames \(([0-9]+) of them from the relay's log\)"))
        self.assertGreaterEqual(logged, 290, "the catch-up came from the room's log")
        self.assertSameTrace(h.trace(), trace, "native host and the page that came back")
        with open(h.record_path) as f:
            events = [l for l in f.read().splitlines() if not l.startswith("#")]
        self.assertIn("button4", events[-1], "the new guest's key was played (its last event)")


class Panel(Online):
    def test_a_room_shows_its_code_link_and_waiting_screen_then_the_sessions_line(self):
        self.serve({})
        p = self.page("online=host")
        code = p.room()
        link = p.eval("document.getElementById('roomlink').value")
        self.assertEqual(link, f"http://127.0.0.1:{self.port}/index.html?room={code}")
        self.assertEqual(p.eval("document.getElementById('online').hidden"), False)
        self.assertEqual(p.eval("document.getElementById('netwait').hidden"), False)
        self.assertEqual(p.text("netwaittitle"), "WAITING FOR A PLAYER")
        self.assertEqual(p.text("netwaitcode"), "ROOM " + code)
        # A native guest for a few seconds: the waiting screen goes, the line gives the round trip
        # and D, the bar its short form; the guest leaving is told.
        g = self.native("guest", "", "--join", f"{self.ws}/{code}", "--frames", "90")
        p.until("document.getElementById('netwait').hidden")
        status = p.until("(t => /round trip/.test(t) && t)(document.getElementById('netstatus')"
                         ".textContent)")
        self.assertRegex(status, r"^host, peer the guest .*round trip [0-9.]+ ms, D [0-9]+")
        self.assertRegex(p.text("netline"), rf"^{code} \u00b7 [0-9.]+ ms \u00b7 D [0-9]+$")
        self.assertEqual(g.finish(60), 0, g.said())
        p.until("/other player left/.test(document.getElementById('nettold').textContent)")

    def test_two_players_pages_show_the_others_pause_and_keep_in_step(self):
        self.serve({})
        a = self.page("online=host")
        code = a.room()
        b = self.page(f"room={code}")
        for p in (a, b):
            p.until("document.getElementById('netwait').hidden && Module.zyrnPage.frames > 30")
        self.assertEqual(b.eval("document.getElementById('netbanner').hidden"), True)
        a.b.key("down", "KeyP")
        a.b.key("up", "KeyP")
        b.until("document.getElementById('netbanner').textContent === 'PAUSED BY THE HOST'")
        self.assertEqual(b.eval("document.getElementById('netbanner').hidden"), False)
        # The guest's device waits for the host's frames: both stand still (once the guest has
        # run the frames it already had, however long a loaded machine takes), then stay so for
        # half a second, the input delay's frames apart at most.
        counts = lambda: (a.eval("Module.zyrnPage.frames"), b.eval("Module.zyrnPage.frames"))
        seen, deadline = [counts()], time.time() + 5
        while not (len(seen) >= 4 and len(set(seen[-4:])) == 1) and time.time() < deadline:
            time.sleep(0.1)
            seen.append(counts())
        self.assertEqual(len(set(seen[-4:])), 1, f"the frames never stood still: {seen[-4:]}")
        fa, fb = seen[-1]
        time.sleep(0.5)
        self.assertEqual((fa, fb), counts())
        self.assertLessEqual(abs(fa - fb), 10)
        a.b.key("down", "KeyP")
        a.b.key("up", "KeyP")
        b.until("document.getElementById('netbanner').hidden")
        b.until(f"Module.zyrnPage.frames > {fb + 30}")

    def test_refusals_end_the_run_with_one_line_and_their_status(self):
        self.serve({})
        cases = [
            ("room=abc", "zyrn: room: bad code 'abc' (the room's 8 letters and digits, no U)", 2),
            ("watch=ABCD/../x", "zyrn: watch: bad code 'ABCD/../x' (the room's 8 letters and "
                                "digits, no U)", 2),
            # Crockford's base 32, as the relay reads a code: no U (I, L and O are look-alikes
            # of 1, 1 and 0, and lower case is forgiven: those reach the relay, which has no
            # such room).
            ("room=ABCDEFGU", "zyrn: room: bad code 'ABCDEFGU' (the room's 8 letters and digits, "
                              "no U)", 2),
            ("watch=uuuuuuuu", "zyrn: watch: bad code 'uuuuuuuu' (the room's 8 letters and "
                               "digits, no U)", 2),
            ("room=zzzzzzzo", f"zyrn: network: relay ws://127.0.0.1:{self.port}: no such room "
                              "(or it has ended)", 6),
            ("online=host&room=ABCDEFGH", "zyrn: online, room and watch: one at a time", 2),
            ("online=guest", "zyrn: online: bad value 'guest' (host)", 2),
            ("room=ZZZZZZZZ", f"zyrn: network: relay ws://127.0.0.1:{self.port}: no such room "
                              "(or it has ended)", 6),
            ("watch=ZZZZZZZZ&frames=30", f"zyrn: network: relay ws://127.0.0.1:{self.port}: no "
                                         "such room (or it has ended)", 6),
        ]
        for query, line, status in cases:
            with self.subTest(query=query):
                p = self.page(query)
                trace = p.done(30)
                self.assertEqual(trace, [line, f"exit {status}"])
                # Nothing is left saying it waits ("JOINING" over the screen); a room that could
                # not be joined gives the panel's buttons back, beside the reason.
                self.assertEqual(p.eval("document.getElementById('netwait').hidden"), True)
                if status == 6:
                    self.assertEqual(p.eval("document.getElementById('onlinehome').hidden"), False)
                    self.assertEqual(p.text("netstatus"), "")
                    self.assertIn("no such room", p.text("nettold"))
                p.close()
                self.pages.remove(p)

    def test_the_code_field_reads_a_code_as_the_relay_does(self):
        # Typed in the panel: a code with U is refused there; look-alikes and lower case go to
        # the room's address in the code's one spelling.
        self.serve({})
        cases = [
            ("abcdefgu", None),
            ("ABCDEFGU", None),
            ("abcdefgo", "?room=ABCDEFG0"),
            ("iLoVe123", "?room=110VE123"),
        ]
        for typed, address in cases:
            with self.subTest(typed=typed):
                p = self.page("")
                p.until("!document.getElementById('onlinebar').hidden")
                p.eval("document.getElementById('onlinebutton').click()")
                p.eval(f"document.getElementById('roomfield').value = '{typed}'")
                p.eval("document.getElementById('joinroom').click()")
                if address is None:
                    told = p.until("(e => !e.hidden && e.textContent)"
                                   "(document.getElementById('nettold'))")
                    self.assertEqual(told, "A room's code is 8 letters and digits, with no U.")
                    self.assertEqual(p.eval("location.search"), "")
                else:
                    self.assertEqual(p.until(f"location.search === '{address}' && location.search"),
                                     address)
                p.close()
                self.pages.remove(p)

    def test_on_a_phone_the_panel_closes_once_the_session_starts_and_never_covers_the_screen(self):
        # A phone (touch), upright and on its side: the host's panel is open while it waits (the
        # link to send), beside the waiting screen, not over it; the session's start closes it
        # (the bar keeps the code and the line); opened again during play, it leaves the screen
        # clear, and the screen stays in the window.
        self.serve({})
        overlap = ("((a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && "
                   "b.top < a.bottom)(document.getElementById('%s').getBoundingClientRect(), "
                   "document.getElementById('%s').getBoundingClientRect())")
        inside = ("(r => r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= "
                  "innerHeight)(document.getElementById('screen').getBoundingClientRect())")
        for width, height in ((390, 844), (844, 390)):
            with self.subTest(size=f"{width}x{height}"):
                p = self.page("online=host", width=width, height=height, scale=3.0, touch=True)
                code = p.room()
                self.assertEqual(p.eval("document.getElementById('online').hidden"), False)
                self.assertEqual(p.eval(overlap % ("online", "netwait")), False, "waiting screen")
                self.assertEqual(p.eval(overlap % ("online", "screen")), False, "screen, waiting")
                self.assertEqual(p.eval(inside), True, "the screen in the window, waiting")
                g = self.native(f"guest{width}", "", "--join", f"{self.ws}/{code}",
                                "--frames", "100000")
                p.until("document.getElementById('netwait').hidden && Module.zyrnPage.frames > 10")
                self.assertEqual(p.eval("document.getElementById('online').hidden"), True,
                                 "the panel once the session has started")
                self.assertEqual(p.eval(overlap % ("onlinebar", "screen")), False, "the bar")
                p.eval("document.getElementById('onlinebutton').click()")
                self.assertEqual(p.eval("document.getElementById('online').hidden"), False)
                self.assertEqual(p.eval(overlap % ("online", "screen")), False, "panel in play")
                self.assertEqual(p.eval(inside), True, "the screen in the window, in play")
                p.eval("document.getElementById('onlinebutton').click()")
                self.assertEqual(p.eval(overlap % ("onlinebar", "screen")), False, "the bar")
                g.stop()
                p.close()
                self.pages.remove(p)

    def test_a_page_takes_the_sessions_messages_in_the_frame_they_come(self):
        # The page sleeps between frames; a message that comes meanwhile (a pong, the other
        # side's ping) is taken then, not at the next frame, so the round trip the page shows is
        # the link's and its answers go at once. The page counts those still untaken when the
        # sleep they came in ended.
        self.serve({})
        h = self.native("host", "", "--host", self.ws, "--frames", "100000")
        code = h.wait_for(r"room ([0-9A-Z]{8}) on ws://")
        g = self.page(f"room={code}")
        g.until("document.getElementById('netwait').hidden && Module.zyrnPage.frames > 150", 60)
        status = g.text("netstatus")
        self.assertRegex(status, r"round trip [0-9.]+ ms")
        self.assertEqual(g.eval("(window.zyrnNet || {}).late"), 0,
                         f"messages taken after the sleep they came in ({status})")
        h.stop()

    def test_a_session_end_is_told_alike_on_a_watching_page_and_native_sides(self):
        # The host's End (its run over) ends the others with status 0, "the host ended the
        # session"; the host's connection gone without one (killed) with status 5, "the
        # connection to the host ended": the guest's rule, for the watchers too, native or page.
        self.serve({})
        cases = [
            ("ends", 0, "the host ended the session"),
            ("killed", 5, "the connection to the host ended"),
        ]
        for how, status, line in cases:
            with self.subTest(how=how):
                h = self.native("host-" + how, "110 tap 100 84\n", "--host", self.ws,
                                "--frames", "400" if how == "ends" else "100000")
                code = h.wait_for(r"room ([0-9A-Z]{8}) on ws://")
                g = self.native("guest-" + how, "", "--join", f"{self.ws}/{code}",
                                "--frames", "100000")
                deadline = time.time() + 60
                while h.last_frame() < 300:
                    self.assertLess(time.time(), deadline, "the host never reached frame 300")
                    time.sleep(0.02)
                # Held while the watchers come (as above), then let go, or killed.
                h.proc.send_signal(signal.SIGSTOP)
                try:
                    w = self.page(f"watch={code}&frames=100000")
                    w.until("/frame 1 /.test(document.getElementById('trace').textContent)")
                    nw = self.native("watcher-" + how, "", "--watch", f"{self.ws}/{code}",
                                     "--frames", "100000")
                    nw.wait_for(r"(watching)")
                finally:
                    if how == "killed":
                        h.proc.kill()
                    h.proc.send_signal(signal.SIGCONT)
                self.assertEqual(g.finish(60), status, g.said())
                self.assertIn(line, g.said())
                self.assertEqual(nw.finish(60), status, nw.said())
                self.assertIn(line, nw.said())
                trace = w.done(60)
                self.assertEqual(trace[-1], f"exit {status}", w.text("nettold"))
                self.assertIn(line, w.text("nettold"))
                w.close()
                self.pages.remove(w)

    def test_a_desync_is_told_on_the_page_with_its_frame(self):
        # The native guest plays on its own device files, whose arena grid differs (a fault no
        # session makes, forced here): both stop at the first differing frame.
        root = os.path.join(self.dir, "device")
        shutil.copytree(os.path.join(os.path.dirname(ZYRN), "..", "device"), root)
        grid = os.path.join(root, "Program Files", "Zyrn", "grid.tga")
        self.assertTrue(os.path.isfile(grid), "the arena's grid picture")
        with open(grid, "r+b") as f:
            f.seek(40000)
            f.write(b"\xff" * 2000)
        self.serve({"menu.txt": "110 tap 100 84\n"})
        p = self.page("online=host&script=menu.txt&frames=600")
        code = p.room()
        env = dict(os.environ, ZYRN_TEST_OWN_DEVICE_FILES="1")
        g = self.native("guest", "", "--join", f"{self.ws}/{code}", "--root", root,
                   "--frames", "600", env=env)
        self.assertEqual(g.finish(60), 4, g.said())
        frame = re.search(r"out of sync at frame ([0-9]+)", g.said()).group(1)
        trace = p.done(60)
        self.assertEqual(trace[-1], "exit 4")
        self.assertIn(f"out of sync at frame {frame}", p.text("nettold"))


def screenshots(out):
    """The online panel at a phone's size (its touch controls out) and a desktop's, a room made and
    waiting, and the bar of a session under way."""
    os.makedirs(out, exist_ok=True)
    relay = relay_net.Relay(site=SITE)
    shots = []
    try:
        port = relay.port
        for name, size in (("phone", dict(width=390, height=844, scale=3.0, touch=True)),
                           ("desktop", dict(width=1280, height=800, scale=1.0))):
            p = Page(port, "online=host", **size)
            try:
                code = p.room()
                time.sleep(0.5)
                path = os.path.join(out, f"web-online-{name}.png")
                p.shot(path)
                shots.append(path)
                # A guest comes for a while: the waiting screen gives way to the game and the bar.
                tmp = tempfile.mkdtemp(prefix="zyrn-shot-")
                g = subprocess.Popen([ZYRN, "--headless", "--join", f"ws://127.0.0.1:{port}/{code}",
                                      "--frames", "400", "--instance-dir", tmp],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                # The session's start closes the panel: the bar shows the line.
                p.until("document.getElementById('netwait').hidden")
                time.sleep(3)
                path = os.path.join(out, f"web-online-{name}-playing.png")
                p.shot(path)
                shots.append(path)
                g.wait(60)
                shutil.rmtree(tmp, True)
            finally:
                p.close()
    finally:
        relay.stop()
    return shots


if __name__ == "__main__":
    relay_net.RELAY = sys.argv.pop(1)
    ZYRN = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) == 3 and sys.argv[1] == "--screenshots":
        for s in screenshots(sys.argv[2]):
            print(s)
        sys.exit(0)
    relay_net.main()
