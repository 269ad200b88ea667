#!/usr/bin/env python3
"""The desktop host under Xvfb: processor time per second, resident memory, threads, frame
interval spread, input latency and time to the first frame, in the menu and in a training match,
at 30 and 60 frames per second. Nothing is asserted; it prints a table (and --json).

Processor time is the program's own (every thread's run time, /proc/PID/task/*/schedstat) over a
measured window. Frame intervals and the first frame come from the program's --frame-times file
(its own CLOCK_MONOTONIC when each frame was presented; the launch time is this script's, on the
same clock). Input latency: xdotool presses W (a key no mode here reacts to) every 0.4 s; the
frame-times file says when the host received each key-down, the --record file after which frame
it was posted to the device, and the device shows it in the frame after that one: latency is that
frame's presentation time minus the reception time."""
import argparse, glob, json, os, shutil, signal, statistics, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
W_SCANCODE = 26


def cpu_ns(pid):
    total = 0
    for f in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            total += int(open(f).read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def status(pid):
    out = {}
    for line in open(f"/proc/{pid}/status"):
        k, _, v = line.partition(":")
        if k in ("VmRSS", "Threads"):
            out[k] = int(v.split()[0])
    return out


def percentile(xs, p):
    xs = sorted(xs)
    if not xs:
        return float("nan")
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))]


def has_frame_times(binary):
    return b"--frame-times" in subprocess.run([binary, "--help"], capture_output=True).stdout


def run_case(args, binary, fps, scene, display, work):
    tag = f"{os.path.basename(binary)}-{scene}-{fps}"
    ft, rec = os.path.join(work, tag + ".times"), os.path.join(work, tag + ".rec")
    inst = tempfile.mkdtemp(prefix="zyrn-inst-", dir=work)
    cmd = [binary, "--root", args.root, "--instance-dir", inst, "--fps", str(fps), "--record", rec]
    if not args.sound:
        cmd.append("--mute")
    if args.scale:
        cmd += ["--scale", str(args.scale)]
    timed = has_frame_times(binary)
    if timed:
        cmd += ["--frame-times", ft]
    if scene == "match":
        script = os.path.join(work, f"match{fps}.txt")
        with open(script, "w") as f:
            f.write(subprocess.run([sys.executable, os.path.join(HERE, "desktop_match.py"),
                                    str(fps)], capture_output=True, text=True, check=True).stdout)
        cmd += ["--script", script]
    env = dict(os.environ, DISPLAY=display)
    start_us = time.monotonic_ns() // 1000
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The match's first step comes about 9.2 s after the start (the title, the menu, the intro's
    # timed waits); it lasts about 35 s at 30 fps, 17 s at 60.
    warm = args.warm if scene == "menu" else 10.5
    time.sleep(warm)
    wid = subprocess.run(["xdotool", "search", "--name", "ZYRN"], env=env, capture_output=True,
                         text=True).stdout.split()
    if wid:
        subprocess.run(["xdotool", "windowfocus", "--sync", wid[0]], env=env,
                       capture_output=True, timeout=5)
    c0, t0 = cpu_ns(proc.pid), time.monotonic()
    presses = 0
    while time.monotonic() - t0 < args.window:
        if timed and wid:
            subprocess.run(["xdotool", "key", "w"], env=env, capture_output=True)
            presses += 1
        time.sleep(0.4)
    c1, t1 = cpu_ns(proc.pid), time.monotonic()
    st = status(proc.pid)
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=10)
    r = {"binary": binary, "scene": scene, "fps": fps,
         "cpu_pct": 100.0 * (c1 - c0) / 1e9 / (t1 - t0),
         "rss_mb": st.get("VmRSS", 0) / 1024, "threads": st.get("Threads", 0)}
    if not timed:
        return r
    frames, keys = {}, []
    for line in open(ft):
        p = line.split()
        if p[0] == "frame":
            frames[int(p[1])] = int(p[2])
        elif p[0] == "key" and int(p[2]) == W_SCANCODE:
            keys.append(int(p[1]))
    period = 1e6 / fps
    lo, hi = t0 * 1e6 - start_us, t1 * 1e6 - start_us  # the window, in µs after the start
    devs = [abs(frames[n] - frames[n - 1] - period) / 1000 for n in frames
            if n - 1 in frames and lo <= frames[n] - start_us <= hi]
    r["first_frame_ms"] = (frames[1] - start_us) / 1000 if 1 in frames else float("nan")
    r["interval_dev_median_ms"] = statistics.median(devs) if devs else float("nan")
    r["interval_dev_p99_ms"] = percentile(devs, 99)
    posted = []
    for line in open(rec):
        p = line.split()
        if len(p) >= 4 and p[1:4] == ["key", "down", "button1"]:
            posted.append(int(p[0]))
    lat = [(frames[p + 1] - k) / 1000 for k, p in zip(keys, posted) if p + 1 in frames]
    r["latency_max_ms"] = max(lat) if lat else float("nan")
    r["latency_median_ms"] = statistics.median(lat) if lat else float("nan")
    r["latency_frames_max"] = max(lat) / (period / 1000) if lat else float("nan")
    r["keys"] = len(lat)
    return r


def sleep_floor(fps, seconds):
    """The same pacing with nothing else to do (this script sleeping to absolute deadlines): the
    spread the machine's scheduler alone gives, to set beside the program's."""
    period = 1.0 / fps
    start = time.monotonic()
    stamps, k = [], 0
    while time.monotonic() - start < seconds:
        k += 1
        delay = start + k * period - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        stamps.append(time.monotonic())
    devs = [abs(b - a - period) * 1000 for a, b in zip(stamps, stamps[1:])]
    return statistics.median(devs), percentile(devs, 99)


def long_run(args, binary, display, work):
    inst = tempfile.mkdtemp(prefix="zyrn-inst-", dir=work)
    env = dict(os.environ, DISPLAY=display)
    proc = subprocess.Popen([binary, "--root", args.root, "--instance-dir", inst, "--fps", "60",
                             "--mute"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    samples = []
    for minute in range(1, args.long + 1):
        time.sleep(60)
        samples.append((minute, status(proc.pid)["VmRSS"]))
        print(f"minute {minute}: VmRSS {samples[-1][1]} kB", flush=True)
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=10)
    print(f"minute 1 -> {args.long}: {samples[-1][1] - samples[0][1]:+d} kB")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binaries", nargs="*", default=[os.path.join(ROOT, "build/host/zyrn")])
    ap.add_argument("--root", default=os.path.join(ROOT, "build/device"))
    ap.add_argument("--fps", default="30,60")
    ap.add_argument("--scenes", default="menu,match")
    ap.add_argument("--window", type=float, default=10.0, help="seconds measured")
    ap.add_argument("--warm", type=float, default=6.0, help="seconds before the menu's window")
    ap.add_argument("--scale", type=int, default=0, help="--scale (default: as the program)")
    ap.add_argument("--sound", action="store_true", help="open the sound device (default --mute)")
    ap.add_argument("--display", help="use this X display instead of a fresh Xvfb")
    ap.add_argument("--long", type=int, default=0, help="instead: N minutes in the menu at 60 fps, "
                    "resident memory each minute")
    ap.add_argument("--json", action="store_true")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="zyrn-desktop-bench-")
    xvfb = None
    display = args.display
    if not display:
        n = 70 + os.getpid() % 200
        while os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
            n += 1
        display = f":{n}"
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten",
                                 "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
    try:
        if args.long:
            long_run(args, args.binaries[0], display, work)
            return
        rows = []
        for binary in args.binaries:
            for scene in args.scenes.split(","):
                for fps in map(int, args.fps.split(",")):
                    rows.append(run_case(args, binary, fps, scene, display, work))
                    if not args.json:
                        print(" ".join(f"{k}={v:.2f}" if isinstance(v, float) else f"{k}={v}"
                                       for k, v in rows[-1].items()), flush=True)
        for fps in map(int, args.fps.split(",")):
            med, p99 = sleep_floor(fps, args.window)
            rows.append({"floor": "sleep loop", "fps": fps, "interval_dev_median_ms": med,
                         "interval_dev_p99_ms": p99})
            if not args.json:
                print(f"floor fps={fps} interval_dev_median_ms={med:.2f} interval_dev_p99_ms={p99:.2f}")
        if args.json:
            print(json.dumps(rows, indent=1))
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
