#!/usr/bin/python3
"""The page in sessions through zyrn-relay on 127.0.0.1 (a port of its own, port 0): pages in
headless Chromium, each its own browser process, and native copies of the program, each with its
own --instance-dir. A whole two-player match between two pages, a native host with a page as its
guest and a page watching from late: every trace equal, and equal to the native --replay of the
session's recording. The online panel: a room's code and link, the waiting screen, the session's
line, the refusals, and a desync's "out of sync at frame N". Every wait is bounded. The copies,
the pages and the relay the tests use are online_support.py's.

Usage: online.py ZYRN_RELAY ZYRN [unittest arguments]   (the site: ZYRN_WEB_SITE, else
                                                         build-web/site)
       online.py ZYRN_RELAY ZYRN --screenshots DIR      (the online panel at a phone's and a
                                                         desktop's size: DIR/web-online-*.png)"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import online_support as support  # noqa: E402
import relay_net  # noqa: E402  (online_support puts tests/relay on the path)


class Pages(support.Online):
    def test_two_pages_play_a_whole_match_frame_for_frame(self):
        start, end, host, guest = support.two_player_match(self.dir)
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
            self.assertSameTrace(support.replay(self.dir, p.text("record"), frames), ta,
                                 "a page's recording replayed natively")
        self.assertEqual(a.text("record"), b.text("record"))


class NativeAndPages(support.Online):
    def test_a_native_host_a_page_guest_and_a_page_watching_from_late(self):
        start, end, host, guest = support.two_player_match(self.dir)
        frames = end + 20 + 60
        self.serve({"guest.txt": guest})
        h = self.native("host", host + f"{end + 20} tap 120 160\n", "--host", self.ws,
                   "--frames", str(frames))
        code = h.wait_for(r"room ([0-9A-Z]{8}) on ws://")
        self.assertIn(f"\nzyrn: the link: http://127.0.0.1:{self.port}/index.html?room={code}\n",
                      h.said())
        g = self.page(f"room={code}&script=guest.txt&frames={frames}")
        h.wait_frame(300)
        # The host is held while the watcher comes (the players run unpaced and could otherwise
        # end the room first); the guest waits meanwhile, well within the session's time-out.
        with h.held():
            w = self.page(f"watch={code}&frames={frames}")
            w.until("/frame 1 /.test(document.getElementById('trace').textContent)")
        self.assertEqual(h.finish(), 0, h.said())
        th, tg, tw = h.trace(), g.done(), w.done()
        self.assertWholeMatch(th, start, end)
        self.assertSameTrace(th, tg, "native host and page guest")
        self.assertSameTrace(th, tw, "native host and late page watcher")
        with open(h.record_path) as f:
            self.assertSameTrace(support.replay(self.dir, f.read().rstrip("\n"), frames), th,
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
        h.wait_frame(300)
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


class Panel(support.Online):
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
                h.wait_frame(300)
                # Held while the watchers come (as above), then let go, or killed.
                with h.held(kill=how == "killed"):
                    w = self.page(f"watch={code}&frames=100000")
                    w.until("/frame 1 /.test(document.getElementById('trace').textContent)")
                    nw = self.native("watcher-" + how, "", "--watch", f"{self.ws}/{code}",
                                     "--frames", "100000")
                    nw.wait_for(r"(watching)")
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
        shutil.copytree(os.path.join(os.path.dirname(support.ZYRN), "..", "device"), root)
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
    relay = relay_net.Relay(site=support.SITE)
    shots = []
    try:
        port = relay.port
        for name, size in (("phone", dict(width=390, height=844, scale=3.0, touch=True)),
                           ("desktop", dict(width=1280, height=800, scale=1.0))):
            p = support.Page(port, "online=host", **size)
            try:
                code = p.room()
                time.sleep(0.5)
                path = os.path.join(out, f"web-online-{name}.png")
                p.shot(path)
                shots.append(path)
                # A guest comes for a while: the waiting screen gives way to the game and the bar.
                tmp = tempfile.mkdtemp(prefix="zyrn-shot-")
                g = subprocess.Popen([support.ZYRN, "--headless", "--join",
                                      f"ws://127.0.0.1:{port}/{code}", "--frames", "400",
                                      "--instance-dir", tmp],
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
    support.ZYRN = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) == 3 and sys.argv[1] == "--screenshots":
        for s in screenshots(sys.argv[2]):
            print(s)
        sys.exit(0)
    relay_net.main()
