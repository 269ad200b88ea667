// The session through a zyrn-relay room over libwebsockets' client: the socket under RelayClient.
#include "host/net/relay_transport.h"

#include <libwebsockets.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

namespace net {
namespace {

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
      // Each message goes at once: a frame's input is a few dozen bytes that must not wait for
      // the acknowledgement of the one before (Nagle's wait would add up to 40 ms each way).
      int one = 1;
      setsockopt(lws_get_socket_fd(wsi), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      wsi_ = wsi;
      opened();
      return 0;
    }
    case LWS_CALLBACK_CLIENT_RECEIVE: {
      const uint8_t* p = static_cast<const uint8_t*>(in);
      inCallback_ = true;
      if (lws_frame_is_binary(wsi) == 0) {
        lost("the relay sent text");
        shut();
      } else if (partial_.size() + len > 128 * 1024) {
        lost("a message over 128 KiB from the relay");
        shut();
      } else {
        partial_.insert(partial_.end(), p, p + len);
        if (lws_is_final_fragment(wsi)) {
          std::vector<uint8_t> m;
          m.swap(partial_);
          took(m.data(), m.size());
        }
      }
      inCallback_ = false;
      return endInCallback_ ? -1 : 0;
    }
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
      if (len >= 2) {
        const uint8_t* p = static_cast<const uint8_t*>(in);
        said((p[0] << 8) | p[1], std::string(reinterpret_cast<const char*>(p + 2), len - 2));
      }
      return 0;
    case LWS_CALLBACK_CLIENT_WRITEABLE:
      flush();
      return 0;
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
      lost(std::string("cannot reach the relay") +
           (in && len ? ": " + std::string(static_cast<const char*>(in), len) : ""));
      wsi_ = nullptr;
      return 0;
    case LWS_CALLBACK_CLIENT_CLOSED:
    case LWS_CALLBACK_CLOSED:
      lost("");
      wsi_ = nullptr;
      return 0;
    default:
      return 0;
  }
}

// What is still queued goes first (within RelayClient::kDrainMs): an End among it reaches the
// other side before the connection goes with the context.
RelayTransport::~RelayTransport() {
  if (ctx_) drain();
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
  std::string where = std::string(tls ? "wss://" : "ws://") + host + ":" + std::to_string(port);
  std::unique_ptr<RelayTransport> t(new RelayTransport(want, code, where));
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
    return automation::runtime("network: cannot reach the relay " + where);
  if (auto f = t->awaitRoom(waitMs)) return f;
  *out = std::move(t);
  return {};
}

// One turn of libwebsockets' loop, waiting at most waitMs for the socket. A timer bounds the
// wait (the loop sleeps until its next event); a turn without waiting is a negative timeout (a
// timer due now would be served before the wait and leave it unbounded).
void RelayTransport::serve(int waitMs) {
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

bool RelayTransport::choked() {
  if (!wsi_) return true;
  if (!lws_send_pipe_choked(wsi_)) return false;
  lws_callback_on_writable(wsi_);
  return true;
}

bool RelayTransport::write(const std::vector<uint8_t>& message) {
  if (!wsi_) return false;
  std::vector<uint8_t> buf(LWS_PRE);
  buf.insert(buf.end(), message.begin(), message.end());
  return lws_write(wsi_, buf.data() + LWS_PRE, message.size(), LWS_WRITE_BINARY) >=
         static_cast<int>(message.size());
}

void RelayTransport::shut() {
  if (!wsi_) return;
  if (inCallback_)
    endInCallback_ = true;  // the callback's -1 ends it
  else
    lws_set_timeout(wsi_, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_SYNC);
  wsi_ = nullptr;
}

}  // namespace net
