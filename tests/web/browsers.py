"""The two browsers the page's tests drive, headless, each over its own remote-control protocol:
Chromium over the DevTools protocol, Firefox over WebDriver BiDi (through a WebSocket client of
its own). Each opens an address, evaluates expressions in the page and sends real mouse, touch and
key events; drive.py's steps are made of them."""
import base64
import json
import os
import re
import socket
import struct
import subprocess
import tempfile
import time

KEYS = {"ArrowUp": ("ArrowUp", 38), "ArrowDown": ("ArrowDown", 40), "ArrowLeft": ("ArrowLeft", 37),
        "ArrowRight": ("ArrowRight", 39), "KeyW": ("w", 87), "KeyS": ("s", 83), "KeyA": ("a", 65),
        "KeyD": ("d", 68), "Space": (" ", 32), "KeyP": ("p", 80), "KeyK": ("k", 75),
        "Period": (".", 190), "Comma": (",", 188), "BracketLeft": ("[", 219),
        "BracketRight": ("]", 221), "Home": ("Home", 36)}


def end_browser(proc, profile, close):
    """Asks the browser to close (close() sends its protocol's command; a browser already gone
    is no error), ends it if it has not within 10 s, and removes its profile folder."""
    try:
        close()
    except Exception:
        pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    subprocess.run(["rm", "-rf", profile])


class Chromium:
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

    def exec(self, statements):
        self.eval(statements)

    def open(self, url):
        self.call("Page.enable")
        self.call("Runtime.enable")
        self.call("Page.navigate", url=url)

    def mouse(self, kind, x, y):
        kind = {"down": "mousePressed", "move": "mouseMoved", "up": "mouseReleased"}[kind]
        self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                  buttons=0 if kind == "mouseReleased" else 1, clickCount=1)

    def fingers(self, kind, finger, down):
        """kind down|move|up for `finger`; down: {finger: (x, y)} of the fingers down after it."""
        points = [{"x": x, "y": y, "id": f} for f, (x, y) in down.items()]
        if kind == "up":
            # The last finger lifted: an end with no points; one of several: an end naming it
            # alone (Chromium lifts the points an end names).
            points = [{"x": 0, "y": 0, "id": finger}] if points else []
        kind = {"down": "touchStart", "move": "touchMove", "up": "touchEnd"}[kind]
        self.call("Input.dispatchTouchEvent", type=kind, touchPoints=points)

    def key(self, kind, code, typed=None):
        k, vk = KEYS.get(code, (None, 0))
        self.call("Input.dispatchKeyEvent", type="keyDown" if kind == "down" else "keyUp",
                  code=code, key=typed if typed is not None else k, windowsVirtualKeyCode=vk)

    def close(self):
        end_browser(self.proc, self.profile, lambda: self.call("Browser.close", session=False))


class WebSocket:
    """A WebSocket client of text messages (RFC 6455), enough for WebDriver BiDi on 127.0.0.1."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (path, port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise RuntimeError("the browser closed the WebSocket")
            head += chunk
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("no WebSocket: " + head.split(b"\r\n")[0].decode())

    def send(self, text, opcode=1):
        data, mask = text.encode() if isinstance(text, str) else text, os.urandom(4)
        n = len(data)
        header = bytes([0x80 | opcode])
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(c ^ mask[i % 4] for i, c in enumerate(data))
        self.sock.sendall(header + mask + masked)

    def exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise RuntimeError("the browser went away")
            out += chunk
        return out

    def recv(self):
        message = b""
        while True:
            b0, b1 = self.exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self.exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self.exact(8))[0]
            mask = self.exact(4) if b1 & 0x80 else None
            payload = self.exact(n)
            if mask:
                payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
            opcode = b0 & 0x0F
            if opcode == 8:
                raise RuntimeError("the browser closed the WebSocket")
            if opcode == 9:
                self.send(payload, opcode=10)
                continue
            if opcode in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return message.decode()


class Firefox:
    """Headless Firefox (Debian's firefox-esr) over WebDriver BiDi, the WebSocket that
    --remote-debugging-port opens (geckodriver is not needed)."""

    KEY_VALUES = {"ArrowUp": "\ue013", "ArrowDown": "\ue015", "ArrowLeft": "\ue012",
                  "ArrowRight": "\ue014", "KeyW": "w", "KeyS": "s", "KeyA": "a", "KeyD": "d",
                  "Space": " ", "KeyP": "p", "KeyK": "k", "Period": ".", "Comma": ",",
                  "BracketLeft": "[", "BracketRight": "]", "Home": "\ue011"}

    def __init__(self, width, height, scale):
        self.profile = tempfile.mkdtemp(prefix="zyrn-firefox-")
        # Nothing but 127.0.0.1: every other address goes to a proxy that is not there, and the
        # browser's own services are off.
        prefs = {"network.proxy.type": 1, "network.proxy.http": "127.0.0.1",
                 "network.proxy.http_port": 9, "network.proxy.ssl": "127.0.0.1",
                 "network.proxy.ssl_port": 9, "network.proxy.no_proxies_on": "127.0.0.1",
                 "app.normandy.enabled": False, "app.update.auto": False,
                 "browser.safebrowsing.malware.enabled": False,
                 "browser.safebrowsing.phishing.enabled": False,
                 "datareporting.policy.dataSubmissionEnabled": False,
                 "toolkit.telemetry.enabled": False,
                 "messaging-system.rsexperimentloader.enabled": False,
                 "media.autoplay.default": 0, "media.autoplay.block-webaudio": False,
                 "media.autoplay.blocking_policy": 0, "dom.w3c_touch_events.enabled": 1}
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for name, value in prefs.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        firefox = "firefox-esr" if subprocess.run(["sh", "-c", "command -v firefox-esr"],
                                                  stdout=subprocess.DEVNULL).returncode == 0 \
            else "firefox"
        self.proc = subprocess.Popen(
            [firefox, "--headless", "--no-remote", "--remote-debugging-port=0", "--profile",
             self.profile, "--window-size=%d,%d" % (width, height), "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        port = None
        deadline = time.time() + 30
        while port is None and time.time() < deadline:
            line = self.proc.stderr.readline().decode(errors="replace")
            if not line:
                break
            m = re.search(r"WebDriver BiDi listening on ws://127\.0\.0\.1:(\d+)", line)
            if m:
                port = int(m.group(1))
        if port is None:
            raise RuntimeError("firefox opened no WebDriver BiDi port")
        # The rest of its talk is not read: a thread-free drain would be needed; it goes nowhere.
        self.proc.stderr.close()
        self.ws = WebSocket(port, "/session")
        self.next_id = 0
        self.call("session.new", capabilities={})
        self.context = self.call("browsingContext.getTree")["contexts"][0]["context"]
        self.call("browsingContext.setViewport", context=self.context,
                  viewport={"width": width, "height": height}, devicePixelRatio=scale)

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        deadline = time.time() + 30
        while time.time() < deadline:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                if reply.get("type") == "error":
                    raise RuntimeError("%s: %s %s" % (method, reply.get("error"),
                                                      reply.get("message", "")))
                return reply.get("result", {})
        raise RuntimeError(method + ": no answer")

    def evaluate(self, expression):
        r = self.call("script.evaluate", expression=expression,
                      target={"context": self.context}, awaitPromise=False)
        if r.get("type") == "exception":
            raise RuntimeError("in the page: " + json.dumps(r.get("exceptionDetails"))[:300])
        return r.get("result", {})

    def eval(self, expression):
        r = self.evaluate("(() => { const v = (%s); return v === undefined ? 'null' : "
                          "JSON.stringify(v); })()" % expression)
        return json.loads(r.get("value", "null"))

    def exec(self, statements):
        self.evaluate(statements)

    def open(self, url):
        self.call("browsingContext.navigate", context=self.context, url=url, wait="interactive")

    def act(self, source):
        self.call("input.performActions", context=self.context, actions=[source])

    def pointer(self, name, kind, x, y, actions):
        self.act({"type": "pointer", "id": name, "parameters": {"pointerType": kind},
                  "actions": actions})

    def mouse(self, kind, x, y):
        at = {"type": "pointerMove", "x": int(x), "y": int(y)}
        self.pointer("mouse", "mouse", x, y, {"down": [at, {"type": "pointerDown", "button": 0}],
                                              "move": [at],
                                              "up": [at, {"type": "pointerUp", "button": 0}]}[kind])

    def fingers(self, kind, finger, down):
        name = "finger%d" % finger
        if kind == "up":
            self.pointer(name, "touch", 0, 0, [{"type": "pointerUp", "button": 0}])
            return
        x, y = down[finger]
        at = {"type": "pointerMove", "x": int(x), "y": int(y)}
        self.pointer(name, "touch", x, y,
                     [at, {"type": "pointerDown", "button": 0}] if kind == "down" else [at])

    def key(self, kind, code):
        self.act({"type": "key", "id": "keyboard",
                  "actions": [{"type": "keyDown" if kind == "down" else "keyUp",
                               "value": self.KEY_VALUES[code]}]})

    def close(self):
        end_browser(self.proc, self.profile, lambda: self.call("browser.close"))
