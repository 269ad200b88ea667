#!/usr/bin/env python3
"""Drives the page in headless Chromium over the DevTools protocol, as a player would: real mouse,
touch and key events at given places, then prints what the page shows.

  drive.py URL [WIDTH HEIGHT SCALE [touch|fine-touch]] < STEPS

touch: a touch screen (its pointer coarse); fine-touch: touch events on a page that does not take
the screen for a touch screen (as Firefox headless, or a laptop's touch screen).

One step a line:
  wait-frames N          until the device has presented frame N (at most 20 s)
  wait-more N            until the device has presented N more frames (at most 20 s)
  wait-done              until a scripted run has finished (the title "done", at most 120 s)
  sleep MS
  click X Y              mouse press and release on device pixel (X, Y) of the screen
  mouse-down X Y | mouse-move X Y | mouse-up X Y
  touch X Y              a finger down and up on device pixel (X, Y)
  pad ID PART            a finger down and up on a touch pad: ID dpad|buttons, PART up|down|left|right
                         or centre
  pad-down ID PART F | pad-move ID PART F    finger F (a number) down on, or slid to, a pad's part
  finger-down X Y F | finger-move X Y F      finger F down on, or slid to, device pixel (X, Y)
  finger-up F            finger F lifted
  key CODE               key down, then key up (CODE as KeyboardEvent.code: ArrowUp, KeyW, Space, KeyP)
  key-down CODE | key-up CODE
  js EXPRESSION          evaluated in the page (its value is not printed)
  print EXPRESSION       prints "value: " and the expression's value as JSON
With record=1 in the address, at the end it waits for the page's queued input to reach the device (two frames at most 5 s),
then prints each line of the page's input recording (<pre id="record">) as "record: LINE".
Exit status 0, or 1 with a line on stderr when the browser or a step fails.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

KEYS = {"ArrowUp": ("ArrowUp", 38), "ArrowDown": ("ArrowDown", 40), "ArrowLeft": ("ArrowLeft", 37),
        "ArrowRight": ("ArrowRight", 39), "KeyW": ("w", 87), "KeyS": ("s", 83), "KeyA": ("a", 65),
        "KeyD": ("d", 68), "Space": (" ", 32), "KeyP": ("p", 80)}


class Browser:
    def __init__(self, width, height, scale, touch):
        self.profile = tempfile.mkdtemp(prefix="zyrn-chromium-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def child_fds():   # the browser reads fd 3 and writes fd 4
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                 "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
                 "--window-size=%d,%d" % (width, height)]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.proc = subprocess.Popen(["chromium"] + flags + ["about:blank"], preexec_fn=child_fds,
                                     pass_fds=(3, 4),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b""
        self.session = None
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"],
                                 flatten=True, session=False)["sessionId"]
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=scale, mobile=touch)
        if touch:
            self.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)

    def call(self, method, session=True, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.time() + 30
        while time.time() < deadline:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise RuntimeError("%s: %s" % (method, reply["error"]))
                    return reply.get("result", {})
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise RuntimeError("the browser went away")
            self.buffer += chunk
        raise RuntimeError(method + ": no answer")

    def eval(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in r:
            raise RuntimeError("in the page: " + json.dumps(r["exceptionDetails"])[:300])
        return r["result"].get("value")

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        subprocess.run(["rm", "-rf", self.profile])


def screen_point(b, x, y):
    """The page coordinates of the middle of device pixel (x, y)."""
    r = b.eval("(() => { const r = document.getElementById('screen').getBoundingClientRect();"
               " return [r.left, r.top, r.width, r.height]; })()")
    return r[0] + (x + 0.5) * r[2] / 240, r[1] + (y + 0.5) * r[3] / 320


def pad_point(b, pad, part):
    selector = "#" + pad + ("" if part == "centre" else " ." + part)
    r = b.eval("(() => { const r = document.querySelector('%s').getBoundingClientRect();"
               " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % selector)
    return r[0], r[1]


FINGERS = {}   # finger id -> (x, y), the fingers down now


def fingers(b, kind, finger, at=None):
    if at is None:
        FINGERS.pop(finger, None)
    else:
        FINGERS[finger] = at
    points = [{"x": x, "y": y, "id": f} for f, (x, y) in FINGERS.items()]
    # A finger lifted while others stay: an end naming it alone (Chromium lifts the points an
    # end names); the last one lifted: an end with no points.
    if kind == "touchEnd" and points:
        lifted = {"x": 0, "y": 0, "id": finger}
        b.call("Input.dispatchTouchEvent", type=kind, touchPoints=[lifted])
        return
    b.call("Input.dispatchTouchEvent", type=kind, touchPoints=points if kind != "touchEnd" else [])


def mouse(b, kind, x, y):
    b.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
           buttons=0 if kind == "mouseReleased" else 1, clickCount=1)


def touch(b, x, y):
    b.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y, "id": 1}])
    b.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])


def key(b, kind, code):
    k, vk = KEYS[code]
    b.call("Input.dispatchKeyEvent", type=kind, code=code, key=k, windowsVirtualKeyCode=vk)


def run(b, url, steps):
    b.call("Page.enable")
    b.call("Runtime.enable")
    b.call("Page.navigate", url=url)
    deadline = time.time() + 20
    while not b.eval("typeof Module !== 'undefined' && !!Module.zyrnPage"):
        if time.time() > deadline:
            raise RuntimeError("the page did not load")
        time.sleep(0.05)
    for line in steps:
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        op, args = words[0], words[1:]
        if op == "wait-frames":
            deadline = time.time() + 20
            while (b.eval("Module.zyrnPage.frames") or 0) < int(args[0]):
                if time.time() > deadline:
                    raise RuntimeError("frame %s never came" % args[0])
                time.sleep(0.02)
        elif op == "wait-more":
            target = (b.eval("Module.zyrnPage.frames") or 0) + int(args[0])
            deadline = time.time() + 20
            while (b.eval("Module.zyrnPage.frames") or 0) < target:
                if time.time() > deadline:
                    raise RuntimeError("the frames stopped")
                time.sleep(0.02)
        elif op == "wait-done":
            deadline = time.time() + 120
            while b.eval("document.title") != "done":
                if time.time() > deadline:
                    raise RuntimeError("the page never finished")
                time.sleep(0.05)
        elif op == "sleep":
            time.sleep(int(args[0]) / 1000)
        elif op == "click":
            x, y = screen_point(b, int(args[0]), int(args[1]))
            mouse(b, "mouseMoved", x, y)
            mouse(b, "mousePressed", x, y)
            mouse(b, "mouseReleased", x, y)
        elif op in ("mouse-down", "mouse-move", "mouse-up"):
            x, y = screen_point(b, int(args[0]), int(args[1]))
            mouse(b, {"mouse-down": "mousePressed", "mouse-move": "mouseMoved",
                      "mouse-up": "mouseReleased"}[op], x, y)
        elif op == "touch":
            touch(b, *screen_point(b, int(args[0]), int(args[1])))
        elif op == "pad":
            touch(b, *pad_point(b, args[0], args[1]))
        elif op in ("pad-down", "pad-move"):
            fingers(b, "touchStart" if op == "pad-down" else "touchMove", int(args[2]),
                    pad_point(b, args[0], args[1]))
        elif op in ("finger-down", "finger-move"):
            fingers(b, "touchStart" if op == "finger-down" else "touchMove", int(args[2]),
                    screen_point(b, int(args[0]), int(args[1])))
        elif op == "finger-up":
            fingers(b, "touchEnd", int(args[0]))
        elif op == "key":
            key(b, "keyDown", args[0])
            key(b, "keyUp", args[0])
        elif op in ("key-down", "key-up"):
            key(b, "keyDown" if op == "key-down" else "keyUp", args[0])
        elif op == "js":
            b.eval(" ".join(args))
        elif op == "print":
            print("value: " + json.dumps(b.eval(" ".join(args))), flush=True)
        else:
            raise RuntimeError("unknown step: " + line)
    if "record=1" not in url:
        return
    # What was queued reaches the device at its next frames (unless it is paused): a key-up held
    # back by the two-frame key hold comes two frames after its key-down at the latest, and its
    # recording line once the frame after that has been presented, so four frames are waited for.
    start = b.eval("Module.zyrnPage.frames") or 0
    deadline = time.time() + 10
    while time.time() < deadline and (b.eval("Module.zyrnPage.pending()") or
                                      (b.eval("Module.zyrnPage.frames") or 0) < start + 4):
        time.sleep(0.02)
    recording = b.eval("document.getElementById('record').textContent") or ""
    for line in recording.splitlines():
        print("record: " + line)


def main():
    if len(sys.argv) not in (2, 5, 6):
        sys.stderr.write(__doc__)
        return 2
    width, height, scale = (int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])) \
        if len(sys.argv) >= 5 else (1280, 800, 1.0)
    mode = sys.argv[5] if len(sys.argv) == 6 else ""
    browser = Browser(width, height, scale, mode == "touch")
    try:
        run(browser, sys.argv[1], sys.stdin.read().splitlines())
    except Exception as e:
        sys.stderr.write("drive.py: %s\n" % e)
        return 1
    finally:
        browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
