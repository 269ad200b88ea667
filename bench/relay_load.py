#!/usr/bin/python3
"""Load benchmark of zyrn-relay on loopback (not a test: nothing is asserted).

ROOMS rooms of two clients, the host sending INPUT to the guest and the guest DATA to the host,
each RATE messages a second (spread over the period), for DURATION seconds. Reports the relay's
processor time (user + system, from /proc) over the run, its resident memory at the end and at
its peak, and the one-way latency of every message from its sender's send() to its receiver's
read, measured by the clients with the system's monotonic clock (its percentiles are an upper
bound of the latency the relay adds: they hold the kernel's loopback and the clients' own lag),
and the latency the relay itself adds, from its reading a message to its writing it to the
receiver, by the relay's own clock (/status's added_latency_ms).

  bench/relay_load.py build/relay/zyrn-relay [--rooms 1000] [--rate 30] [--duration 60]
                      [--workers 8] [--relay-cpu 3]

The clients are raw WebSocket clients (masked with a zero key, so framing costs them nothing) in
WORKERS processes; --relay-cpu pins the relay to one processor."""
import argparse
import base64
import multiprocessing
import os
import selectors
import socket
import struct
import subprocess
import sys
import time

BUCKET_NS = 10_000          # latency histogram: 10 us buckets
BUCKETS = 100_000           # up to 1 s; the last bucket holds the rest


def ws_connect(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /relay HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("the relay closed during the handshake")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    if b" 101 " not in head.split(b"\r\n")[0]:
        raise RuntimeError(head.decode(errors="replace"))
    return s, bytearray(rest)


def frame(payload):
    return bytes([0x82, 0x80 | len(payload)]) + b"\0\0\0\0" + payload  # len < 126


def frames(buf):
    """Complete server frames taken off buf (unmasked, binary or close)."""
    out = []
    while len(buf) >= 2:
        n = buf[1] & 0x7F
        at = 2
        if n == 126:
            if len(buf) < 4:
                break
            n = struct.unpack(">H", buf[2:4])[0]
            at = 4
        elif n == 127:
            if len(buf) < 10:
                break
            n = struct.unpack(">Q", buf[2:10])[0]
            at = 10
        if len(buf) < at + n:
            break
        out.append((buf[0] & 0x0F, bytes(buf[at:at + n])))
        del buf[:at + n]
    return out


def read_one(s, buf, pending):
    """The next message of a blocking socket during the set-up (pending: the ones read ahead)."""
    while not pending:
        pending.extend(m for _, m in frames(buf))
        if pending:
            break
        chunk = s.recv(65536)
        if not chunk:
            raise RuntimeError("closed")
        buf += chunk
    return pending.pop(0)


def worker(port, rooms, rate, duration, ready, go, results):
    conns = []  # (socket, buffer, role, slot)
    slots = max(1, int(1000 / rate))  # one slot a millisecond over the period
    for r in range(rooms):
        host, hbuf = ws_connect(port)
        hp, gp = [], []
        host.sendall(frame(bytes([0x01, 0x01])))
        code = read_one(host, hbuf, hp)[2:10]
        guest, gbuf = ws_connect(port)
        guest.sendall(frame(bytes([0x02, 0x02]) + code))
        read_one(guest, gbuf, gp)  # JOINED
        read_one(guest, gbuf, gp)  # CAUGHT_UP
        read_one(host, hbuf, hp)   # PEER joined
        slot = (r * 7) % slots
        conns.append((host, hbuf, 1, slot))
        conns.append((guest, gbuf, 2, (slot + slots // 2) % slots))
    sel = selectors.DefaultSelector()
    for i, (s, buf, role, slot) in enumerate(conns):
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, i)
    by_slot = [[] for _ in range(slots)]
    for i, c in enumerate(conns):
        by_slot[c[3]].append(i)
    ready.put(1)
    start_ns = go.get()
    hist = [0] * BUCKETS
    sent = received = 0
    period_ns = 1_000_000_000 // rate
    slot_ns = period_ns // slots
    next_slot = 0
    next_ns = start_ns
    end_ns = start_ns + int(duration * 1e9)
    mono = time.monotonic_ns
    pad = b"\0" * 8
    while True:
        now = mono()
        while now >= next_ns and next_ns < end_ns:
            for i in by_slot[next_slot]:
                s, _, role, _ = conns[i]
                head = b"\x11\x02" if role == 1 else b"\x10\x01"
                try:
                    s.send(frame(head + struct.pack("<Q", mono()) + pad))
                    sent += 1
                except BlockingIOError:
                    pass
            next_slot = (next_slot + 1) % slots
            next_ns += slot_ns
        if now >= end_ns + 500_000_000:
            break
        timeout = max(0, (min(next_ns, end_ns + 500_000_000) - mono()) / 1e9)
        for key, _ in sel.select(timeout):
            s, buf, role, _ = conns[key.data]
            try:
                chunk = s.recv(65536)
            except BlockingIOError:
                continue
            at = mono()
            buf += chunk
            for op, m in frames(buf):
                if op == 2 and len(m) >= 10 and m[0] in (0x10, 0x11):
                    lat = at - struct.unpack("<Q", m[2:10])[0]
                    hist[min(BUCKETS - 1, lat // BUCKET_NS)] += 1
                    received += 1
    for s, *_ in conns:
        s.close()
    results.put((sent, received, hist))


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kib(pid):
    values = {}
    for line in open(f"/proc/{pid}/status"):
        k, _, v = line.partition(":")
        if k in ("VmRSS", "VmHWM"):
            values[k] = int(v.split()[0])
    return values


def percentile(hist, total, q):
    want = q * total
    seen = 0
    for i, n in enumerate(hist):
        seen += n
        if seen >= want:
            return (i + 0.5) * BUCKET_NS / 1e6  # ms
    return float("inf")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("relay")
    ap.add_argument("--rooms", type=int, default=1000)
    ap.add_argument("--rate", type=int, default=30)
    ap.add_argument("--duration", type=float, default=60)
    ap.add_argument("--workers", type=int, default=8)
    ap.add_argument("--relay-cpu", type=int)
    a = ap.parse_args()
    cmd = [a.relay, "--listen", "127.0.0.1:0", "--max-rooms", str(a.rooms + 10),
           "--max-connections", str(2 * a.rooms + 100), "--max-per-address", str(2 * a.rooms + 100),
           "--max-sockets-per-address", str(2 * a.rooms + 100), "--max-rooms-per-address", str(a.rooms + 10),
           "--room-rate", str(a.rooms + 10), "--idle-timeout", "10m", "--join-timeout", "10m", "--max-log", "64M"]
    if a.relay_cpu is not None:
        cmd = ["taskset", "-c", str(a.relay_cpu)] + cmd
    relay = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = relay.stdout.readline()
        port = int(line.split("127.0.0.1:")[1].split("/")[0])
        pid = relay.pid
        if a.relay_cpu is not None:  # taskset execs the relay: same process
            pass
        ready, go, results = multiprocessing.Queue(), multiprocessing.Queue(), multiprocessing.Queue()
        per = [a.rooms // a.workers + (1 if i < a.rooms % a.workers else 0) for i in range(a.workers)]
        procs = [multiprocessing.Process(target=worker, args=(port, n, a.rate, a.duration, ready, go, results))
                 for n in per if n]
        for p in procs:
            p.start()
        for _ in procs:
            ready.get(timeout=300)
        mem_idle = memory_kib(pid)
        cpu0 = cpu_seconds(pid)
        start = time.monotonic_ns() + 200_000_000
        for _ in procs:
            go.put(start)
        got = [results.get(timeout=a.duration + 300) for _ in procs]
        cpu1 = cpu_seconds(pid)
        mem = memory_kib(pid)
        import http.client, json
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request("GET", "/status")
        status = json.loads(c.getresponse().read())
        for p in procs:
            p.join()
        sent = sum(g[0] for g in got)
        received = sum(g[1] for g in got)
        hist = [sum(h) for h in zip(*(g[2] for g in got))]
        wall = a.duration + 0.5
        print(f"rooms {a.rooms}, {2 * a.rooms} clients, {a.rate} messages a second each, {a.duration:g} s")
        print(f"messages sent {sent}, received {received} ({sent / a.duration:.0f} a second)")
        print(f"relay processor time {cpu1 - cpu0:.2f} s over {wall:.1f} s: {100 * (cpu1 - cpu0) / wall:.1f} % of one core")
        print(f"relay resident memory: {mem_idle['VmRSS'] / 1024:.1f} MiB with the rooms open, "
              f"{mem['VmRSS'] / 1024:.1f} MiB at the end, {mem['VmHWM'] / 1024:.1f} MiB at its peak")
        added = status["added_latency_ms"]
        print(f"latency the relay adds (read to written, its own clock, {added['forwarded']} messages): "
              f"p50 {added['p50']:.2f} ms, p99 {added['p99']:.2f} ms, p99.9 {added['p999']:.2f} ms")
        print("one-way latency, client to client through the relay: " +
              ", ".join(f"p{int(q * 100) if q < 0.999 else 99.9} {percentile(hist, received, q):.3f} ms"
                        for q in (0.5, 0.9, 0.99, 0.999)))
    finally:
        relay.terminate()
        relay.wait(10)


if __name__ == "__main__":
    main()
