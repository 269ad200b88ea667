#!/usr/bin/env python3
"""Whole-program throughput: frames per second of scripted headless sessions of the real binary
with --fps 0, with and without --trace.

Sessions (bench/sessions/*.txt): the title and the menu alone; and for each mode, the title, then
the mode's match played again and again from the menu (its item tapped at once each time the menu
is back), then EXIT. The match input is the whole-program tests' (tests/e2e/modes_test.cpp).

  bench/throughput.py [--binary build/host/zyrn] [--runs 5] [--taskset 0,1]
  bench/throughput.py --make-sessions    # writes bench/sessions/ again (after a change of the game)

Each session runs --runs times; the best wall time counts. frames/s is the session's frames over
that time; "less start" also takes off the time of a run of one frame (process start, device
boot, the title picture), so it is the rate of the frames themselves.
"""
import argparse
import os
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SESSIONS = os.path.join(HERE, "sessions")
MENU_FRAMES = 20000
REPEATS = 20

MODES = {
    "training": ("100 50", [(2, "key down right"), (47, "key down down"), (47, "key up right"),
                            (117, "key down left"), (117, "key up down"), (147, "key down up"),
                            (147, "key up left"), (182, "key down right"), (182, "key up up"),
                            (192, "key down down"), (192, "key up right")]),
    "versus": ("100 68", [(2, "key down right"), (97, "key down down"), (97, "key up right"),
                          (117, "key down left"), (117, "key up down")]),
    "twoplayers": ("100 84", [(4, "key down right"), (20, "key press button2"),
                              (40, "key down down"), (40, "key up right"),
                              (60, "key press button4"), (80, "key down left"),
                              (80, "key up down")]),
}
CYCLE_LOAD = "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycle.wav"
DEAD_LOAD = "sound FSOUND_Sample_Load -2 /Program Files/Zyrn/cycledead.wav"


def run(binary, script_lines, frames, trace=True, taskset=None):
    """Runs the binary headless; returns (trace lines, wall seconds)."""
    with tempfile.TemporaryDirectory() as d:
        script = os.path.join(d, "script.txt")
        with open(script, "w") as f:
            f.write("\n".join(script_lines) + "\n")
        cmd = [binary, "--headless", "--fps", "0", "--script", script]
        if frames:
            cmd += ["--frames", str(frames)]
        trace_path = os.path.join(d, "trace.txt")
        if trace:
            cmd += ["--trace", trace_path]
        if taskset:
            cmd = ["taskset", "-c", taskset] + cmd
        t0 = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        wall = time.perf_counter() - t0
        lines = open(trace_path).read().splitlines() if trace else []
    return lines, wall


def first_after(trace, prefix, after):
    """The frame on screen when the first line starting with prefix came after frame `after`."""
    frame = 0
    for line in trace:
        if line.startswith("frame "):
            frame = int(line.split()[1])
        elif line.startswith(prefix) and frame >= after:
            return frame
    return -1


def make_session(binary, mode):
    item, match = MODES[mode]
    lines = ["# zyrn throughput session: %s, %d matches from the menu, then EXIT" % (mode, REPEATS)]
    tap = 110
    for _ in range(REPEATS):
        lines.append("%d tap %s" % (tap, item))
        trace, _ = run(binary, lines, tap + 1000)
        start = first_after(trace, CYCLE_LOAD, tap + 1)
        assert start > tap, "the %s match never started" % mode
        inputs = ["%d %s" % (start + r, e) for r, e in match]
        trace, _ = run(binary, lines + inputs, start + 1000)
        end = first_after(trace, DEAD_LOAD, start)
        assert end > start, "the %s match never ended" % mode
        # The computer steers by the device's rand: a later match may end before the last input.
        lines += [l for (r, _), l in zip(match, inputs) if start + r <= end]
        lines.append("%d tap 120 160" % (end + 20))
        tap = end + 22
    lines.append("%d tap 100 100" % tap)   # EXIT
    return lines


def make_sessions(binary):
    os.makedirs(SESSIONS, exist_ok=True)
    with open(os.path.join(SESSIONS, "menu.txt"), "w") as f:
        f.write("# zyrn throughput session: the title and %d frames of the menu\n" % MENU_FRAMES)
    for mode in MODES:
        with open(os.path.join(SESSIONS, mode + ".txt"), "w") as f:
            f.write("\n".join(make_session(binary, mode)) + "\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", default=os.path.join(HERE, "..", "build", "host", "zyrn"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--taskset", default=None)
    p.add_argument("--make-sessions", action="store_true")
    a = p.parse_args()
    if a.make_sessions:
        make_sessions(a.binary)
        return
    start = min(run(a.binary, [], 1, True, a.taskset)[1] for _ in range(a.runs))
    print("start-up (one frame, traced): %.1f ms" % (start * 1000))
    print("%-11s %-8s %8s %9s %12s %12s" % ("session", "trace", "frames", "wall ms", "frames/s",
                                              "less start"))
    for name in ["menu"] + list(MODES):
        lines = open(os.path.join(SESSIONS, name + ".txt")).read().splitlines()
        frames = MENU_FRAMES if name == "menu" else 0
        trace, _ = run(a.binary, lines, frames, True, a.taskset)
        count = sum(1 for l in trace if l.startswith("frame "))
        for traced in (False, True):
            wall = min(run(a.binary, lines, frames, traced, a.taskset)[1] for _ in range(a.runs))
            print("%-11s %-8s %8d %9.1f %12.0f %12.0f" % (
                name, "--trace" if traced else "none", count, wall * 1000, count / wall,
                count / max(wall - start, 1e-9)))


if __name__ == "__main__":
    main()
