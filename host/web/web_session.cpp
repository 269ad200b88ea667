// The page's network session (web_session.h). The browser's WebSocket calls back into the
// program only while the program yields (a sleep of the browser host, the session's waits): its
// callbacks do no more than queue what came, and the session takes it at its next look, so no
// game code ever runs inside them.
#include "host/web/web_session.h"

#include <emscripten.h>
#include <emscripten/websocket.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "host/net/net_session.h"
#include "host/net/transport_start.h"
#include "host/web/web_host.h"
#include "platform/message.h"

// JavaScript inside: left as written (the formatter would break its arrows).
// clang-format off
EM_JS(void, zyrn_page_net, (const char* kind, const char* text),
      { Module.zyrnPage.net(UTF8ToString(kind), UTF8ToString(text)); });
// A sleep of at most ms that the WebSocket's callbacks end early (zyrn_page_wake): the program
// goes on as soon as a message has come.
EM_ASYNC_JS(void, zyrn_page_wait, (int ms), {
  await new Promise((resolve) => {
    let timer = 0;
    const done = () => { clearTimeout(timer); Module.zyrnWake = null; resolve(); };
    timer = setTimeout(done, ms);
    Module.zyrnWake = done;
  });
});
EM_JS(void, zyrn_page_wake, (), { if (Module.zyrnWake) Module.zyrnWake(); });

// The guest seat's secret in the tab's session storage, under the room's code: a reloaded page
// still finds it, another tab (or browser) does not. (Storage refused: nothing kept.)
EM_JS(int, zyrn_seat_load, (const char* code, char* out, int size), {
  var v = null;
  try { v = sessionStorage.getItem('zyrn-seat:' + UTF8ToString(code)); } catch (e) {}
  if (!v || v.length >= size) return 0;
  for (var i = 0; i < v.length; ++i) HEAPU8[out + i] = v.charCodeAt(i) & 0x7f;
  HEAPU8[out + v.length] = 0;
  return 1;
});
EM_JS(void, zyrn_seat_save, (const char* code, const char* text), {
  try { sessionStorage.setItem('zyrn-seat:' + UTF8ToString(code), UTF8ToString(text)); } catch (e) {}
});
// clang-format on

namespace webhost {
namespace {

uint64_t sleeps = 0;  // the host's sleeps that have ended (sessionSleep)
uint64_t late = 0;    // messages still untaken when the sleep they came in ended

// What the browser may hold unsent before the session waits for it (the relay's own bound on a
// connection's queue is 1 MiB).
constexpr unsigned long long kMostBuffered = 256 * 1024;

class WebRelay : public net::RelayClient {
 public:
  WebRelay(net::RelayLink::Want want, const std::string& code, const std::string& where)
      : RelayClient(want, code, where) {}
  ~WebRelay() override {
    if (ws_ > 0) emscripten_websocket_delete(ws_);
  }

  automation::Outcome open(const std::string& url, int waitMs) {
    if (!emscripten_websocket_is_supported())
      return automation::runtime("network: this browser has no WebSocket");
    EmscriptenWebSocketCreateAttributes a;
    emscripten_websocket_init_create_attributes(&a);
    a.url = url.c_str();
    a.protocols = nullptr;  // the relay takes the WebSocket without a subprotocol
    a.createOnMainThread = EM_TRUE;
    ws_ = emscripten_websocket_new(&a);
    if (ws_ <= 0) return automation::runtime("network: cannot reach the relay " + url);
    emscripten_websocket_set_onopen_callback(ws_, this, onOpen);
    emscripten_websocket_set_onmessage_callback(ws_, this, onMessage);
    emscripten_websocket_set_onclose_callback(ws_, this, onClose);
    return awaitRoom(waitMs);
  }

 private:
  EMSCRIPTEN_WEBSOCKET_T ws_ = 0;

  // Messages queued since the session last took them: in which of the host's sleeps the first
  // came (-1: none).
  int64_t cameIn_ = -1;

  // The session takes what came; those that waited past the end of the sleep they came in are
  // counted for the page.
  void receive(std::vector<net::Incoming>* out, int waitMs) override {
    RelayClient::receive(out, waitMs);
    if (cameIn_ >= 0 && sleeps > static_cast<uint64_t>(cameIn_))
      zyrn_page_net("late", std::to_string(++late).c_str());
    cameIn_ = -1;
  }
  void came() {
    if (cameIn_ < 0) cameIn_ = static_cast<int64_t>(sleeps);
    zyrn_page_wake();
  }

  static EM_BOOL onOpen(int, const EmscriptenWebSocketOpenEvent*, void* self) {
    static_cast<WebRelay*>(self)->opened();
    zyrn_page_wake();
    return EM_TRUE;
  }
  static EM_BOOL onMessage(int, const EmscriptenWebSocketMessageEvent* e, void* self) {
    auto* t = static_cast<WebRelay*>(self);
    if (e->isText) {
      t->lost("the relay sent text");
      t->shut();
    } else {
      t->took(e->data, e->numBytes);
    }
    t->came();
    return EM_TRUE;
  }
  static EM_BOOL onClose(int, const EmscriptenWebSocketCloseEvent* e, void* self) {
    auto* t = static_cast<WebRelay*>(self);
    // 1006: the connection went without a close frame (refused, or cut).
    if (e->code != 1006 && e->code != 1005) t->said(e->code, e->reason);
    t->lost(t->isOpen() || e->code != 1006 ? "" : "cannot reach the relay");
    zyrn_page_wake();
    return EM_TRUE;
  }

  // (The relay client writes nothing once the connection has ended.)
  bool choked() override {
    unsigned long long buffered = 0;
    emscripten_websocket_get_buffered_amount(ws_, &buffered);
    return buffered > kMostBuffered;
  }
  bool write(const std::vector<uint8_t>& message) override {
    return emscripten_websocket_send_binary(ws_, const_cast<uint8_t*>(message.data()),
                                            static_cast<uint32_t>(message.size())) ==
           EMSCRIPTEN_RESULT_SUCCESS;
  }
  // The browser's events come only while the program yields: a wait is a sleep that a message
  // ends at once, of at most 5 ms (what waits to be sent within the message rate goes at the
  // next look, and the session's own checks come round); no wait yields nothing.
  void serve(int waitMs) override {
    if (waitMs > 0) zyrn_page_wait(std::min(waitMs, 5));
  }
  void shut() override { emscripten_websocket_close(ws_, 1000, ""); }
};

net::NetSession* live = nullptr;

// The banner over the screen: the other side's pause wins over the wait it causes.
struct Banner {
  std::string pausedBy;
  bool waiting = false;
} banner;
void showBanner() {
  zyrn_page_net("banner", net::sessionBanner(banner.pausedBy, banner.waiting).c_str());
}

std::string lastLine;  // the last line told: the reason when the session does not start
void toldLine(const std::string& line) {
  lastLine = line;
  zyrn_page_net("told", line.c_str());
}

}  // namespace

int startWebSession(automation::Options* o, net::NetSession** out, std::string* deviceFolder) {
  device::alsoTell(toldLine);
  const std::string where =
      o->net.relay + "://" + o->net.address + ":" + std::to_string(o->net.port);
  const std::string url = where + o->net.relayPath;
  net::StartHooks hooks;
  hooks.onEvent = net::endRunWhenEnded({});
  hooks.inRoom = [](const std::string& code, const std::string&) {
    zyrn_page_net("room", code.c_str());
  };
  hooks.deviceFolder = deviceFolder;
  if (o->net.mode == automation::NetOptions::Mode::Join) {
    const std::string code = o->net.room;
    hooks.loadSeat = [code] {
      char text[128];
      return zyrn_seat_load(code.c_str(), text, sizeof text) ? std::string(text) : std::string();
    };
    hooks.saveSeat = [code](const std::string& text) {
      zyrn_seat_save(code.c_str(), text.c_str());
    };
  }
  // (A guest's private copy is in the page's memory: it goes with the page.)
  zyrn_page_net("joining", "");
  const automation::Options& opts = *o;
  int status = net::startRelayed(
      o, out, hooks, [&](net::RelayLink::Want want, std::unique_ptr<net::RelayClient>* t) {
        auto made = std::make_unique<WebRelay>(want, opts.net.room, where);
        if (auto f = made->open(url, opts.net.timeoutMs)) return f;
        *t = std::move(made);
        return automation::Outcome{};
      });
  if (status != 0) {
    failRun(lastLine, status);  // the page's trace ends with it, as a refused run's does
  } else if (*out) {
    zyrn_page_net("started", (*out)->describe().c_str());
  }
  return status;
}

void attachPage(net::NetSession* session) {
  live = session;
  session->listen([](const net::SessionEvent& e) {
    if (e.kind == net::SessionEvent::Waiting) {
      banner.waiting = e.on;
      showBanner();
    } else if (e.kind == net::SessionEvent::PeerPaused) {
      banner.pausedBy = e.on ? e.who : "";
      showBanner();
    }
  });
}

void tellSessionLine() {
  static double last = -1e9;
  if (!live) return;
  double now = emscripten_get_now();
  if (now - last < 500) return;
  last = now;
  zyrn_page_net("status", live->describe().c_str());
}

void sessionPaused(bool on) {
  if (live) live->pause(on);
}
void sessionIdle() {
  if (live) live->idle();
}

void sessionSleep(double ms) {
  if (!live) {
    emscripten_sleep(ms > 0 ? static_cast<unsigned>(std::ceil(ms)) : 0);
  } else {
    const double until = emscripten_get_now() + ms;
    do {
      const double left = until - emscripten_get_now();
      zyrn_page_wait(left > 0 ? static_cast<int>(std::ceil(left)) : 0);
      live->serve();
    } while (emscripten_get_now() < until);
  }
  ++sleeps;
}

}  // namespace webhost
