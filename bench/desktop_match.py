#!/usr/bin/env python3
"""Writes a --script that starts a training match from the menu and steers the cycle in a zigzag
of lanes 30 pixels apart, so the match lasts (about 1,050 steps) while the desktop is measured.
Usage: desktop_match.py FPS > script.txt (FPS 30 or 60: the frame of the tap and of the first
step depend on it)."""
import sys

# fps: (frame of the tap on "Entrainement", frame of the match's first step)
SCHEDULE = {30: (130, 194), 60: (260, 381)}


def script(fps):
    tap, first = SCHEDULE[fps]
    lines = [f"{tap} tap 100 50", f"{tap + 1} key down right"]
    frame, held = first, "right"
    across, down = 85, 15  # steps: x 10 -> 180 and back; lanes 30 pixels apart
    for lane in range(10):
        frame += across
        lines += [f"{frame} key down down", f"{frame} key up {held}"]
        held = "down"
        frame += down
        nxt = "left" if lane % 2 == 0 else "right"
        lines += [f"{frame} key down {nxt}", f"{frame} key up down"]
        held = nxt
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.stdout.write(script(int(sys.argv[1])))
