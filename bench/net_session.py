#!/usr/bin/env python3
"""The network session's figures (not a test): two desktop copies (SDL's dummy drivers, paced at
30 fps) through a seeded UDP fault proxy of this script's own on 127.0.0.1, for a few round trips
and loss rates. For each: the D the host chose, the frames that had to wait for the other side
(per minute, and the longest wait), the bytes of messages each way per second, and the processor
time per frame of the host against the same run without a network.

    bench/net_session.py [--frames 600] [--binary build/host/zyrn]

Each copy prints its figures at the end with ZYRN_NET_STATS=1 (host/net/net_session.cpp)."""
import argparse, os, random, re, select, socket, subprocess, sys, tempfile, threading, time, heapq

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Proxy(threading.Thread):
    """Forwards UDP from its port to 127.0.0.1:upstream and back, each datagram delayed by
    delay +- jitter ms (so reordered), lost with `loss`, doubled with `dup`."""

    def __init__(self, upstream, delay, jitter, loss, dup, seed):
        super().__init__(daemon=True)
        self.front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.front.bind(("127.0.0.1", 0))
        self.port = self.front.getsockname()[1]
        self.upstream = ("127.0.0.1", upstream)
        self.delay, self.jitter, self.loss, self.dup = delay, jitter, loss, dup
        self.random = random.Random(seed)
        self.back = {}       # client address -> socket
        self.client = {}     # socket -> client address
        self.queue = []
        self.order = 0
        self.stop = False

    def schedule(self, sock, to, data):
        if self.random.random() < self.loss:
            return
        copies = 2 if self.random.random() < self.dup else 1
        for _ in range(copies):
            at = time.monotonic() + max(0, self.delay + self.random.uniform(-self.jitter, self.jitter)) / 1000
            heapq.heappush(self.queue, (at, self.order, sock, to, data))
            self.order += 1

    def run(self):
        while not self.stop:
            wait = 0.005
            if self.queue:
                wait = max(0, min(wait, self.queue[0][0] - time.monotonic()))
            ready, _, _ = select.select([self.front] + list(self.back.values()), [], [], wait)
            for s in ready:
                data, frm = s.recvfrom(65536)
                if s is self.front:
                    if frm not in self.back:
                        b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                        b.bind(("127.0.0.1", 0))
                        self.back[frm] = b
                        self.client[b] = frm
                    self.schedule(self.back[frm], self.upstream, data)
                else:
                    self.schedule(self.front, self.client[s], data)
            now = time.monotonic()
            while self.queue and self.queue[0][0] <= now:
                _, _, sock, to, data = heapq.heappop(self.queue)
                sock.sendto(data, to)


def run(binary, args, env, err):
    p = subprocess.Popen([binary] + args, env=env, stderr=open(err, "w"), stdout=subprocess.DEVNULL)
    return p


def wait(p):
    _, status, usage = os.wait4(p.pid, 0)
    return status, usage.ru_utime + usage.ru_stime


def stats(path):
    text = open(path).read()
    m = re.search(r"D (\d).*frames (\d+) stalled (\d+) stall_ms (\d+) longest_ms (\d+) bytes_out (\d+) bytes_in (\d+)", text)
    if not m:
        sys.exit("no figures in %s:\n%s" % (path, text))
    return [int(x) for x in m.groups()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=600)
    ap.add_argument("--binary", default=os.path.join(TOP, "build/host/zyrn"))
    a = ap.parse_args()
    tmp = tempfile.mkdtemp()
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", ZYRN_NET_STATS="1")
    script = os.path.join(tmp, "host.txt")
    open(script, "w").write("110 tap 100 84\n")
    common = ["--mute", "--frames", str(a.frames)]
    # The same run without a network: the host's processor time per frame to compare with.
    os.makedirs(os.path.join(tmp, "alone"), mode=0o700)
    p = run(a.binary, common + ["--script", script, "--instance-dir", os.path.join(tmp, "alone")], env, os.path.join(tmp, "alone.err"))
    _, alone = wait(p)
    print("frames %d at 30 fps; alone the host takes %.3f ms of processor time per frame" % (a.frames, 1000 * alone / a.frames))
    print("| one-way delay | loss | D | stalled frames / min | longest wait | host -> guest B/s | guest -> host B/s | added processor time / frame |")
    print("|---|---|---|---|---|---|---|---|")
    for i, (delay, jitter, loss) in enumerate([(1, 0, 0), (15, 3, 0), (15, 3, 0.10), (50, 10, 0), (50, 10, 0.10), (100, 20, 0), (100, 20, 0.10)]):
        h, g = os.path.join(tmp, "h%d" % i), os.path.join(tmp, "g%d" % i)
        os.makedirs(h, mode=0o700)
        os.makedirs(g, mode=0o700)
        host = run(a.binary, common + ["--host", "0", "--script", script, "--instance-dir", h], env, h + ".err")
        port = None
        for _ in range(500):
            m = re.search(r"UDP port (\d+)", open(h + ".err").read())
            if m:
                port = int(m.group(1))
                break
            time.sleep(0.01)
        proxy = Proxy(port, delay, jitter, loss, 0.02 if loss else 0, 19 + i)
        proxy.start()
        guest = run(a.binary, common + ["--join", "127.0.0.1:%d" % proxy.port, "--instance-dir", g], env, g + ".err")
        _, hostCpu = wait(host)
        wait(guest)
        proxy.stop = True
        d, frames, stalled, stall_ms, longest, out, into = stats(h + ".err")
        seconds = frames / 30.0
        print("| %d ± %d ms | %d %% | %d | %.1f | %d ms | %.0f | %.0f | %.3f ms |" % (
            delay, jitter, loss * 100, d, stalled / (seconds / 60), longest, out / seconds, into / seconds,
            1000 * (hostCpu - alone) / a.frames))


if __name__ == "__main__":
    main()
