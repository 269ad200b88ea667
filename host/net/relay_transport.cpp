// The session through a zyrn-relay room over libwebsockets' client.
#include "host/net/relay_transport.h"

#include <libwebsockets.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "platform/message.h"

namespace net {
namespace {

constexpr uint8_t kPing = 0x03;           // the relay's PING (docs/relay.md)
constexpr uint64_t kKeepAliveMs = 10000;  // a PING when nothing else went (idle bound: 60 s)

uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

int callback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in, size_t len) {
  auto* t = static_cast<RelayTransport*>(lws_context_user(lws_get_context(wsi)));
  if (!t) return 0;
  (void)user;
  return t->event(wsi, static_cast<int>(reason), in, len);
}

const struct lws_protocols kProtocols[] = {
    {"zyrn-relay", callback, 0, 64 * 1024, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

struct Wake {
  lws_sorted_usec_list_t sul;
};
void woken(lws_sorted_usec_list_t*) {}

}  // namespace

int RelayTransport::event(struct lws* wsi, int reason, void* in, size_t len) {
  switch (reason) {
    case LWS_CALLBACK_CLIENT_ESTABLISHED: {
      open_ = true;
      // Each message goes at once: a frame's input is a few dozen bytes that must not wait for
      // the acknowledgement of the one before (Nagle's wait would add up to 40 ms each way).
      int one = 1;
      setsockopt(lws_get_socket_fd(wsi), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::vector<uint8_t> m(LWS_PRE);
      std::vector<uint8_t> first = link_.opening();
      m.insert(m.end(), first.begin(), first.end());
      lws_write(wsi, m.data() + LWS_PRE, first.size(), LWS_WRITE_BINARY);
      lastPing_ = nowMs();
      return 0;
    }
    case LWS_CALLBACK_CLIENT_RECEIVE: {
      const uint8_t* p = static_cast<const uint8_t*>(in);
      if (lws_frame_is_binary(wsi) == 0) {
        closeReason_ = "the relay sent text";
        closed_ = true;
        return -1;
      }
      partial_.insert(partial_.end(), p, p + len);
      if (partial_.size() > 128 * 1024) {
        closeReason_ = "a message over 128 KiB from the relay";
        closed_ = true;
        return -1;
      }
      if (!lws_is_final_fragment(wsi)) return 0;
      std::vector<uint8_t> m;
      m.swap(partial_);
      if (!link_.read(m.data(), m.size(), &in_)) {
        closeReason_ = "a message out of the relay's protocol";
        closed_ = true;
        return -1;
      }
      return 0;
    }
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE: {
      if (len >= 2) {
        const uint8_t* p = static_cast<const uint8_t*>(in);
        int code = (p[0] << 8) | p[1];
        std::string why(reinterpret_cast<const char*>(p + 2), len - 2);
        for (char& c : why)
          if (c < 0x20 || c > 0x7e) c = '?';
        if (why.size() > 80) why.resize(80);
        closeReason_ = "the relay closed the connection (" + std::to_string(code) +
                       (why.empty() ? "" : " " + why) + ")";
      }
      return 0;
    }
    case LWS_CALLBACK_CLIENT_WRITEABLE:
      flush();
      return 0;
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
      if (closeReason_.empty())
        closeReason_ = std::string("cannot reach the relay") +
                       (in && len ? ": " + std::string(static_cast<const char*>(in), len) : "");
      closed_ = true;
      wsi_ = nullptr;
      return 0;
    case LWS_CALLBACK_CLIENT_CLOSED:
    case LWS_CALLBACK_CLOSED:
      if (closeReason_.empty()) closeReason_ = "the relay closed the connection";
      closed_ = true;
      wsi_ = nullptr;
      return 0;
    default:
      return 0;
  }
}

RelayTransport::~RelayTransport() {
  if (ctx_) {
    lws_context* c = ctx_;
    ctx_ = nullptr;
    lws_context_destroy(c);
  }
}

automation::Outcome RelayTransport::open(bool tls, const std::string& host, uint16_t port,
                                         const std::string& path, RelayLink::Want want,
                                         const std::string& code, int waitMs,
                                         std::unique_ptr<RelayTransport>* out) {
  lws_set_log_level(0, nullptr);
  std::unique_ptr<RelayTransport> t(new RelayTransport(want, code));
  t->where_ = std::string(tls ? "wss://" : "ws://") + host + ":" + std::to_string(port);
  lws_context_creation_info info;
  std::memset(&info, 0, sizeof info);
  info.port = CONTEXT_PORT_NO_LISTEN;
  info.protocols = kProtocols;
  info.user = t.get();
  info.gid = -1;
  info.uid = -1;
  if (tls) info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
  t->ctx_ = lws_create_context(&info);
  if (!t->ctx_) return automation::runtime("network: the WebSocket client cannot start");
  lws_client_connect_info ci;
  std::memset(&ci, 0, sizeof ci);
  ci.context = t->ctx_;
  ci.address = host.c_str();
  ci.port = port;
  ci.path = path.c_str();
  ci.host = host.c_str();
  ci.origin = host.c_str();
  ci.ssl_connection = tls ? LCCSCF_USE_SSL : 0;
  ci.protocol = nullptr;  // the relay takes the WebSocket without a subprotocol
  ci.pwsi = &t->wsi_;
  if (!lws_client_connect_via_info(&ci))
    return automation::runtime("network: cannot reach the relay " + t->where_);
  const uint64_t until = nowMs() + static_cast<uint64_t>(waitMs);
  while (!t->link_.joined() && !t->closed_ && nowMs() < until) t->service(20);
  if (!t->link_.joined()) {
    std::string why = t->closeReason_.empty() ? "no answer" : t->closeReason_;
    if (why.find("4002") != std::string::npos) why = "no such room (or it has ended)";
    if (why.find("4003") != std::string::npos) why = "the room already has its guest";
    return automation::runtime("network: relay " + t->where_ + ": " + why);
  }
  *out = std::move(t);
  return {};
}

// One turn of libwebsockets' loop, waiting at most waitMs for the socket. A timer bounds the
// wait (the loop sleeps until its next event); a negative timeout is a turn without waiting (a
// timer due now would be served before the wait and leave it unbounded).
void RelayTransport::service(int waitMs) {
  if (waitMs <= 0) {
    lws_service(ctx_, -1);
    return;
  }
  Wake w;
  std::memset(&w, 0, sizeof w);
  lws_sul_schedule(ctx_, 0, &w.sul, woken, static_cast<lws_usec_t>(waitMs) * 1000);
  lws_service(ctx_, 0);
  lws_sul_cancel(&w.sul);
}

void RelayTransport::flush() {
  if (!wsi_ || !open_ || closed_) return;
  uint64_t now = nowMs();
  if (lastToken_)
    tokens_ = std::min<double>(kRelayMessagesPerSecond,
                               tokens_ + (now - lastToken_) * kRelayMessagesPerSecond / 1000.0);
  lastToken_ = now;
  if (!link_.queued() && unsent_.empty() && now - lastPing_ >= kKeepAliveMs) {
    unsent_.push_back({kPing, 0});
  }
  for (auto& m : link_.take(static_cast<int>(tokens_) - static_cast<int>(unsent_.size())))
    unsent_.push_back(std::move(m));
  while (!unsent_.empty() && tokens_ >= 1) {
    if (lws_send_pipe_choked(wsi_)) {
      lws_callback_on_writable(wsi_);
      return;
    }
    std::vector<uint8_t> buf(LWS_PRE);
    buf.insert(buf.end(), unsent_.front().begin(), unsent_.front().end());
    size_t n = buf.size() - LWS_PRE;
    if (lws_write(wsi_, buf.data() + LWS_PRE, n, LWS_WRITE_BINARY) < static_cast<int>(n)) {
      closed_ = true;
      if (closeReason_.empty()) closeReason_ = "the connection to the relay failed";
      return;
    }
    unsent_.pop_front();
    tokens_ -= 1;
    lastPing_ = now;
  }
}

void RelayTransport::send(PeerId peer, Channel channel, const std::vector<uint8_t>& bytes) {
  if (closed_) return;
  link_.queue(peer, channel, bytes);
}

void RelayTransport::receive(std::vector<Incoming>* out, int waitMs) {
  flush();
  const uint64_t until = nowMs() + static_cast<uint64_t>(waitMs < 0 ? 0 : waitMs);
  service(0);
  while (in_.empty() && !closed_ && nowMs() < until) {
    service(static_cast<int>(until - nowMs()));
    flush();
  }
  flush();
  for (auto& i : in_) out->push_back(std::move(i));
  in_.clear();
  if (closed_ && !toldClosed_) {
    // The relay is gone: so is everyone the session knew through it.
    toldClosed_ = true;
    if (!closeReason_.empty()) device::tellf("%s", closeReason_.c_str());
    Incoming i;
    i.kind = Incoming::Disconnected;
    if (link_.guest() || true) {
      i.peer = link_.guest() ? link_.guest() : kRelayHost;
      out->push_back(i);
    }
  }
}

void RelayTransport::disconnect(PeerId peer) {
  // A guest or watcher leaving the host: the connection (and the room) ends; the host sending a
  // guest away cannot close that guest's socket, the relay offers no such message: its messages
  // are no longer sent to it (and the guest's own session ends on the Refuse or End it got).
  if (!wsi_ || closed_) return;
  // What is queued goes out first (within half a second): the host's End before its room ends.
  for (int i = 0; i < 50 && (link_.queued() || !unsent_.empty()); ++i) {
    flush();
    service(10);
  }
  if (peer == kRelayHost) {
    closed_ = true;
    lws_set_timeout(wsi_, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_SYNC);
    wsi_ = nullptr;
  }
}

std::string RelayTransport::name(PeerId peer) const {
  if (peer == kWatchers) return "the watchers";
  if (peer == kRelayHost) return "the host (through " + where_ + ")";
  return "the guest (through " + where_ + ")";
}

}  // namespace net
