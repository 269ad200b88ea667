#!/usr/bin/env python3
"""Drives the page in headless Chromium over the DevTools protocol, or in headless Firefox over
WebDriver BiDi, as a player would: real mouse, touch and key events at given places, then prints
what the page shows.

  drive.py [--firefox] URL [WIDTH HEIGHT SCALE [touch|fine-touch]] < STEPS

touch: a touch screen (its pointer coarse; Chromium only); fine-touch: touch events on a page that
does not take the screen for a touch screen (as Firefox headless, or a laptop's touch screen).

One step a line:
  wait-frames N          until the device has presented frame N (at most 20 s)
  wait-more N            until the device has presented N more frames (at most 20 s)
  wait-done              until a scripted run has finished (the title "done", at most 120 s)
  wait-for EXPRESSION    until the expression is true in the page (at most 20 s)
  sleep MS
  click X Y              mouse press and release on device pixel (X, Y) of the screen
  mouse-down X Y | mouse-move X Y | mouse-up X Y
  touch X Y              a finger down and up on device pixel (X, Y)
  pick-file SELECTOR PATH    the file input's file set to PATH, as a picked one (Chromium only)
  touch-at SELECTOR F | click-at SELECTOR F    a finger (a mouse click) on the element's middle
                         line, a fraction F (0 to 1) of its width from its left edge
  pad ID PART            a finger down and up on a touch pad: ID dpad|buttons, PART up|down|left|right
                         or centre
  pad-down ID PART F | pad-move ID PART F    finger F (a number) down on, or slid to, a pad's part
  finger-down X Y F | finger-move X Y F      finger F down on, or slid to, device pixel (X, Y)
  finger-up F            finger F lifted
  key CODE               key down, then key up (CODE as KeyboardEvent.code: ArrowUp, KeyW, Space, KeyP)
  key-down CODE | key-up CODE
  key-as CODE KEY        key down and up at CODE typing KEY (another layout's key; Chromium only)
  js EXPRESSION          evaluated in the page (its value is not printed)
  print EXPRESSION       prints "value: " and the expression's value as JSON
With record=1 in the address, at the end it waits for the page's queued input to reach the device (two frames at most 5 s),
then prints each line of the page's input recording (<pre id="record">) as "record: LINE".
Exit status 0, or 1 with a line on stderr when the browser or a step fails.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browsers import Chromium, Firefox  # noqa: E402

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


def element_point(b, selector, f):
    r = b.eval("(() => { const r = document.querySelector(%s).getBoundingClientRect();"
               " return [r.left, r.top, r.width, r.height]; })()" % json.dumps(selector))
    return r[0] + float(f) * r[2], r[1] + r[3] / 2


FINGERS = {}   # finger id -> (x, y), the fingers down now


def fingers(b, kind, finger, at=None):
    if at is None:
        FINGERS.pop(finger, None)
    else:
        FINGERS[finger] = at
    b.fingers(kind, finger, dict(FINGERS))


def touch(b, x, y):
    fingers(b, "down", 1, (x, y))
    fingers(b, "up", 1)


def run(b, url, steps):
    b.open(url)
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
        elif op == "wait-for":
            deadline = time.time() + 20
            while not b.eval(" ".join(args)):
                if time.time() > deadline:
                    raise RuntimeError("never true: " + " ".join(args))
                time.sleep(0.05)
        elif op == "sleep":
            time.sleep(int(args[0]) / 1000)
        elif op == "click":
            x, y = screen_point(b, int(args[0]), int(args[1]))
            b.mouse("move", x, y)
            b.mouse("down", x, y)
            b.mouse("up", x, y)
        elif op in ("mouse-down", "mouse-move", "mouse-up"):
            x, y = screen_point(b, int(args[0]), int(args[1]))
            b.mouse(op[6:], x, y)
        elif op == "touch":
            touch(b, *screen_point(b, int(args[0]), int(args[1])))
        elif op == "pick-file":
            root = b.call("DOM.getDocument")["root"]["nodeId"]
            node = b.call("DOM.querySelector", nodeId=root, selector=args[0])["nodeId"]
            b.call("DOM.setFileInputFiles", nodeId=node, files=[" ".join(args[1:])])
        elif op == "touch-at":
            touch(b, *element_point(b, args[0], args[1]))
        elif op == "click-at":
            x, y = element_point(b, args[0], args[1])
            b.mouse("move", x, y)
            b.mouse("down", x, y)
            b.mouse("up", x, y)
        elif op == "pad":
            touch(b, *pad_point(b, args[0], args[1]))
        elif op in ("pad-down", "pad-move"):
            fingers(b, op[4:], int(args[2]), pad_point(b, args[0], args[1]))
        elif op in ("finger-down", "finger-move"):
            fingers(b, op[7:], int(args[2]), screen_point(b, int(args[0]), int(args[1])))
        elif op == "finger-up":
            fingers(b, "up", int(args[0]))
        elif op == "key":
            b.key("down", args[0])
            b.key("up", args[0])
        elif op == "key-as":
            b.key("down", args[0], args[1])
            b.key("up", args[0], args[1])
        elif op in ("key-down", "key-up"):
            b.key(op[4:], args[0])
        elif op == "js":
            b.exec(" ".join(args))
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
    args = sys.argv[1:]
    firefox = bool(args) and args[0] == "--firefox"
    if firefox:
        args = args[1:]
    if len(args) not in (1, 4, 5):
        sys.stderr.write(__doc__)
        return 2
    width, height, scale = (int(args[1]), int(args[2]), float(args[3])) \
        if len(args) >= 4 else (1280, 800, 1.0)
    mode = args[4] if len(args) == 5 else ""
    try:
        browser = Firefox(width, height, scale) if firefox else \
            Chromium(width, height, scale, mode == "touch")
    except Exception as e:
        sys.stderr.write("drive.py: %s\n" % e)
        return 1
    try:
        run(browser, args[0], sys.stdin.read().splitlines())
    except Exception as e:
        sys.stderr.write("drive.py: %s\n" % e)
        return 1
    finally:
        browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
