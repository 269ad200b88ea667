// zyrn-relay's sockets: one libwebsockets context and vhost, one protocol that answers the site's
// files from memory (site.h) and /status, and carries the rooms' WebSocket messages to the hub.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef ZYRN_RELAY_LIBEV
#include <ev.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "relay/hub.h"
#include "relay/options.h"
#include "relay/site.h"

namespace relay {

static_assert(kHeadroom >= LWS_PRE, "the messages' headroom must hold the WebSocket frame header");

namespace {

volatile std::sig_atomic_t gStop = 0;
lws_context* gContext = nullptr;

void onSignal(int) {
  gStop = 1;
  if (gContext) lws_cancel_service(gContext);
}

#ifdef ZYRN_RELAY_LIBEV
void onEvSignal(struct ev_loop* loop, ev_signal*, int) { ev_break(loop, EVBREAK_ALL); }
#endif

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The latency the relay adds to a forwarded message: from reading it to writing it to a receiver,
// in 10 us steps up to 100 ms (the last step holds the rest).
struct AddedLatency {
  static constexpr int64_t kStepNs = 10'000;
  std::vector<uint64_t> counts = std::vector<uint64_t>(10'000, 0);
  uint64_t total = 0;
  void add(int64_t ns) {
    ++counts[static_cast<size_t>(std::clamp<int64_t>(ns / kStepNs, 0, counts.size() - 1))];
    ++total;
  }
  double percentileMs(double q) const {
    uint64_t seen = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      seen += counts[i];
      if (total && seen >= q * total) return (i + 1) * kStepNs / 1e6;
    }
    return 0;
  }
  std::string json() const {
    char text[160];
    std::snprintf(
        text, sizeof text,
        "\"added_latency_ms\":{\"forwarded\":%llu,\"p50\":%.2f,\"p99\":%.2f,\"p999\":%.2f}",
        static_cast<unsigned long long>(total), percentileMs(0.5), percentileMs(0.99),
        percentileMs(0.999));
    return text;
  }
};

Millis nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct HttpState {
  const std::string* body = nullptr;
  std::string owned;  // /status and error pages
  size_t sent = 0;
};

// The bytes of a request's line and of the header fields the library knows (an unknown field
// counts only against the library's own header space, kLibraryHeadSpace).
size_t requestHeadSize(lws* wsi) {
  size_t total = 0;
  for (int t = 0; t < WSI_TOKEN_COUNT; ++t) {
    const int n = lws_hdr_total_length(wsi, static_cast<lws_token_indexes>(t));
    if (n > 0) total += static_cast<size_t>(n);
  }
  return total;
}

// The header space the library keeps for one request: room for a head at the relay's bound
// (kMaxRequestHead) with slack. A connection's first head the relay reads itself (431 over the
// bound); a later one on a kept-alive connection past this space the library ends without an
// answer.
constexpr size_t kLibraryHeadSpace = 2 * kMaxRequestHead;

// A connection whose head the relay reads itself: every accepted one, up to its first request's
// head (front), and one the library hands back on a later request as not HTTP it takes (an
// unknown method, not HTTP at all). Its head so far, then the relay's own answer, or, for a head
// the library takes, a copy of the socket kept while the library lets go of this connection.
struct RawState {
  bool front = false;
  std::string head;
  std::string answer;      // once decided
  int fd = -1, kept = -1;  // handed to the library: the socket's number and its copy
};

// A connection on its way to the library as HTTP: the socket, what was read of it, its address.
struct HandOver {
  int fd;
  std::string read;
  std::string address;
};

struct WsState {
  ConnId id = 0;
  std::string rx;
  bool refused = false;  // a message was refused: the rest of what comes is ignored
  uint16_t closeCode = 0;
  std::string closeReason;
  bool closeSent = false;
  bool writing = false;  // inside writeQueued()
  bool failed = false;   // a write outside the callback failed: closed at the next one
  // Every frame counts in the rate bucket, also those the library answers or drops without
  // telling (pings, empty pongs): what the client sent (the socket's count of bytes received
  // since the upgrade) beyond the frames seen here is counted as frames of the smallest size.
  uint64_t baseline = 0;   // bytes received on the socket up to the upgrade
  uint64_t explained = 0;  // bytes of the frames seen since, with their headers
  size_t frameBytes = 0;   // of the frame being received
};

class Server final : public Outbox {
 public:
  explicit Server(const Config& config)
      : config_(config), hub_(config.limits, *this, [](uint8_t* b, size_t n) {
          return getrandom(b, n, 0) == static_cast<ssize_t>(n);
        }) {}

  int run();

  // Outbox
  // Writes at once while the socket takes it (a WebSocket over HTTP/1 may be written outside its
  // writeable callback when its pipe is not choked): asking for a writeable callback first costs
  // two changes of the event set and a wakeup per message, most of the relay's time under load.
  // A choked socket, or one being closed, waits for its callback.
  void wake(ConnId id) override {
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    lws* wsi = it->second;
    auto w = ws_.find(wsi);
    if (w == ws_.end() || w->second.closeCode || w->second.writing || lws_send_pipe_choked(wsi)) {
      lws_callback_on_writable(wsi);
      return;
    }
    if (writeQueued(wsi, w->second) < 0) {
      w->second.failed = true;
      lws_callback_on_writable(wsi);
    }
  }
  void close(ConnId id, uint16_t code, std::string_view reason) override {
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    WsState& s = ws_[it->second];
    s.refused = true;
    s.closeCode = code;
    s.closeReason = std::string(reason.substr(0, 120));  // a close frame holds 123 bytes of reason
    // Refused, the connection is read no more until its close frame is out: the library writes
    // its pong to a ping before the program may write, so a client whose every read brings a ping
    // would keep the close frame back, and the relay busy reading, for as long as it floods. Nor
    // does the frame wait for ever: not written within 5 s (a client that does not read), the
    // connection ends without it. (The relay's own read ahead of the library's, guardReads(),
    // would find the socket readable at every turn, and has nothing to guard.)
    if (!s.closeSent) {
      guardReads(it->second, false);
      lws_rx_flow_control(it->second, 0);
      lws_set_timeout(it->second, PENDING_TIMEOUT_CLOSE_SEND, 5);
    }
    lws_callback_on_writable(it->second);
  }
  void log(const std::string& line) override {
    std::fprintf(stderr, "zyrn-relay: %s\n", line.c_str());
  }

  int callback(lws* wsi, lws_callback_reasons reason, void* in, size_t len);

 private:
  int http(lws* wsi, const char* uri);
  int respond(lws* wsi, unsigned status, const char* type, const std::string* body,
              std::string owned, const char* etag, bool gzip, bool vary, const char* cache);
  int httpWrite(lws* wsi);
  int rawRead(lws* wsi, const char* in, size_t len);
  void rawDestroyed(lws* wsi);
  static void handOver(lws_sorted_usec_list_t* sul);
  void dropHandOvers() {
    for (HandOver& h : handOvers_) {
      ::close(h.fd);
      if (!h.address.empty()) hub_.released(h.address);
    }
    handOvers_.clear();
  }
  int rawWrite(lws* wsi);
  int wsWrite(lws* wsi);
  void guardReads(lws* wsi, bool on);
  void beforeRead(lws* wsi, int fd);
  int writeQueued(lws* wsi, WsState& s);
  std::string address(lws* wsi);
  static void tick(lws_sorted_usec_list_t* sul);

  Config config_;
  Hub hub_;
  Site site_;
  lws_context* context_ = nullptr;
  std::unordered_map<lws*, HttpState> http_;
  std::unordered_map<lws*, WsState> ws_;
  std::unordered_map<lws*, RawState> raw_;
  std::vector<HandOver> handOvers_;
  bool handing_ = false;  // inside the library's adoption of a HandOver
  std::string handingAddress_;
  lws_vhost* vhost_ = nullptr;
  struct HandOverTimer {
    lws_sorted_usec_list_t sul;  // first: the timer's callback finds the server from it
    Server* server;
  } handOverTimer_{};
#ifdef ZYRN_RELAY_LIBEV
  // A read watcher of the relay's own on each WebSocket, served before the library's (beforeRead).
  struct ReadGuard {
    ev_io io;  // first: the callback finds the guard from it
    lws* wsi;
    Server* server;
  };
  struct ev_loop* loop_ = nullptr;
  std::unordered_map<lws*, std::unique_ptr<ReadGuard>> guards_;
#endif
  std::unordered_map<ConnId, lws*> byId_;
  // TCP connections counted per address from the accept until they end: the one accepted last,
  // until the library makes its connection, and then by connection.
  std::string accepting_;
  bool acceptPending_ = false;
  std::unordered_map<lws*, std::string> sockets_;
  void audit();
  unsigned ticks_ = 0;
  ConnId nextId_ = 1;
  uint64_t httpRequests_ = 0;
  AddedLatency latency_;
  struct Tick {
    lws_sorted_usec_list_t sul;  // first: the timer's callback finds the server from it
    Server* server;
  } tick_{};
};

Server* gServer = nullptr;

int protocolCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  if (!gServer) return lws_callback_http_dummy(wsi, reason, user, in, len);
  // The accept's filter has the peer's address in user.
  return gServer->callback(wsi, reason,
                           reason == LWS_CALLBACK_FILTER_NETWORK_CONNECTION ? user : in, len);
}

const lws_protocols kProtocols[] = {
    {"zyrn-relay", protocolCallback, 0, 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

std::string Server::address(lws* wsi) {
  char name[128] = "";
  if (config_.forwardedFor) {
    // The proxy appends the address it saw last.
    const int n = lws_hdr_total_length(wsi, WSI_TOKEN_X_FORWARDED_FOR);
    if (n > 0 && n < 1024) {
      std::string v(static_cast<size_t>(n) + 1, '\0');
      if (lws_hdr_copy(wsi, v.data(), n + 1, WSI_TOKEN_X_FORWARDED_FOR) > 0) {
        v.resize(std::strlen(v.c_str()));
        const size_t comma = v.rfind(',');
        std::string last = comma == std::string::npos ? v : v.substr(comma + 1);
        while (!last.empty() && last.front() == ' ') last.erase(0, 1);
        while (!last.empty() && last.back() == ' ') last.pop_back();
        if (!last.empty() && last.size() < 64) return last;
      }
    }
  }
  lws_get_peer_simple(wsi, name, sizeof name);
  return name;
}

int Server::respond(lws* wsi, unsigned status, const char* type, const std::string* body,
                    std::string owned, const char* etag, bool gzip, bool vary, const char* cache) {
  HttpState& h = http_[wsi];
  h = HttpState();
  h.owned = std::move(owned);
  h.body = body ? body : &h.owned;
  const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
  const bool noBody = head || status == HTTP_STATUS_NOT_MODIFIED;
  unsigned char buffer[LWS_PRE + 2048];
  unsigned char *start = buffer + LWS_PRE, *p = start, *end = buffer + sizeof buffer - 1;
  auto add = [&](const char* name, const std::string& value) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size()), &p, end) == 0;
  };
  bool ok;
  if (status == HTTP_STATUS_NOT_MODIFIED)
    ok = lws_add_http_header_status(wsi, status, &p, end) == 0;
  else
    ok = lws_add_http_common_headers(wsi, status, type, h.body->size(), &p, end) == 0;
  // The site's headers come from the vhost's list (kSiteHeaders), which the library puts in every
  // answer it makes, its own refusals too.
  ok = ok && add("cache-control:", cache);
  if (status == HTTP_STATUS_METHOD_NOT_ALLOWED) ok = ok && add("allow:", "GET, HEAD");
  if (etag) ok = ok && add("etag:", etag);
  if (gzip) ok = ok && add("content-encoding:", "gzip");
  if (vary) ok = ok && add("vary:", "Accept-Encoding");
  if (!ok || lws_finalize_write_http_header(wsi, start, &p, end)) return 1;
  if (noBody || h.body->empty()) return lws_http_transaction_completed(wsi) ? -1 : 0;
  if (!body) {  // a short answer of its own (/status, errors): at once, whatever the method
    std::vector<unsigned char> out(LWS_PRE + h.owned.size());
    std::memcpy(out.data() + LWS_PRE, h.owned.data(), h.owned.size());
    const int n = lws_write(wsi, out.data() + LWS_PRE, h.owned.size(), LWS_WRITE_HTTP_FINAL);
    h = HttpState();
    if (n != static_cast<int>(out.size() - LWS_PRE)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
  }
  lws_callback_on_writable(wsi);
  return 0;
}

int Server::http(lws* wsi, const char* uri) {
  ++httpRequests_;
  if (requestHeadSize(wsi) > kMaxRequestHead)
    return respond(wsi, 431, "text/plain; charset=utf-8", nullptr,
                   "request header fields too large\n", nullptr, false, false, "no-store");
  const bool get = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0;
  const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
  if (!get && !head)
    return respond(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", nullptr,
                   "GET or HEAD only\n", nullptr, false, false, "no-store");
  const std::string path = uri ? uri : "";
  if (path == "/status") {
    std::string json = hub_.statusJson(httpRequests_);  // "{...}}\n": the latency goes in last
    json.insert(json.size() - 2, "," + latency_.json());
    return respond(wsi, HTTP_STATUS_OK, "application/json", nullptr, json, nullptr, false, false,
                   "no-store");
  }
  const SiteFile* f = site_.find(path);
  if (!f)
    return respond(wsi, HTTP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", nullptr, "not found\n",
                   nullptr, false, false, "no-store");
  bool gzip = false;
  if (!f->gzip.empty()) {
    char value[512] = "";
    if (lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_ACCEPT_ENCODING) <
            static_cast<int>(sizeof value) &&
        lws_hdr_copy(wsi, value, sizeof value, WSI_TOKEN_HTTP_ACCEPT_ENCODING) > 0)
      gzip = acceptsGzip(value);
  }
  const std::string& etag = gzip ? f->gzipEtag : f->etag;
  char match[1024] = "";
  if (lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_IF_NONE_MATCH) < static_cast<int>(sizeof match) &&
      lws_hdr_copy(wsi, match, sizeof match, WSI_TOKEN_HTTP_IF_NONE_MATCH) > 0 &&
      etagMatches(match, etag))
    return respond(wsi, HTTP_STATUS_NOT_MODIFIED, f->type.c_str(), nullptr, "", etag.c_str(), false,
                   !f->gzip.empty(), "no-cache");
  // no-cache: the browser asks again each time with the validator; a new build answers in full.
  return respond(wsi, HTTP_STATUS_OK, f->type.c_str(), gzip ? &f->gzip : &f->body, "", etag.c_str(),
                 gzip, !f->gzip.empty(), "no-cache");
}

int Server::httpWrite(lws* wsi) {
  auto it = http_.find(wsi);
  if (it == http_.end() || !it->second.body) return 0;
  HttpState& h = it->second;
  constexpr size_t kChunk = 32 * 1024;
  unsigned char buffer[LWS_PRE + kChunk];
  const size_t n = std::min(kChunk, h.body->size() - h.sent);
  std::memcpy(buffer + LWS_PRE, h.body->data() + h.sent, n);
  const bool last = h.sent + n == h.body->size();
  if (lws_write(wsi, buffer + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) !=
      static_cast<int>(n))
    return -1;
  h.sent += n;
  if (last) {
    h = HttpState();
    return lws_http_transaction_completed(wsi) ? -1 : 0;
  }
  lws_callback_on_writable(wsi);
  return 0;
}

int Server::rawRead(lws* wsi, const char* in, size_t len) {
  RawState& r = raw_[wsi];
  if (!r.answer.empty() || r.kept >= 0) return 0;  // answered: the rest is dropped until the close
  // Each read is at most the protocol's receive buffer: the head stays within the bound and one.
  r.head.append(in, len);
  const unsigned status = r.front ? frontHeadStatus(r.head) : refusedHeadStatus(r.head);
  if (!status) return 0;
  if (status == kHandOver) {
    // The library takes it: it lets go of this raw connection (closing its descriptor, never
    // shutting the socket down) and adopts the kept copy as HTTP with what was read (handOver).
    r.fd = lws_get_socket_fd(wsi);
    r.kept = r.fd < 0 ? -1 : fcntl(r.fd, F_DUPFD_CLOEXEC, 0);
    return -1;
  }
  ++httpRequests_;
  r.answer = plainAnswer(status);
  r.head.clear();
  r.head.shrink_to_fit();
  lws_callback_on_writable(wsi);
  return 0;
}

// The library has closed the raw connection's descriptor: the kept copy takes its number back (so
// the event loop's registration of that socket stays the one it knows), and the library adopts it.
void Server::rawDestroyed(lws* wsi) {
  auto it = raw_.find(wsi);
  if (it == raw_.end()) return;
  RawState r = std::move(it->second);
  raw_.erase(it);
  std::string address;
  if (auto sock = sockets_.find(wsi); sock != sockets_.end()) {
    address = std::move(sock->second);
    sockets_.erase(sock);
  }
  if (r.kept < 0) {
    if (!address.empty()) hub_.released(address);
    return;
  }
  int fd = r.kept;
  if (dup2(r.kept, r.fd) == r.fd) {
    ::close(r.kept);
    fd = r.fd;
  }
  handOvers_.push_back({fd, std::move(r.head), std::move(address)});
  lws_sul_schedule(context_, 0, &handOverTimer_.sul, handOver, 1);
}

void Server::handOver(lws_sorted_usec_list_t* sul) {
  Server* s = reinterpret_cast<HandOverTimer*>(sul)->server;
  std::vector<HandOver> pending;
  pending.swap(s->handOvers_);
  for (HandOver& h : pending) {
    if (!s->vhost_) {
      ::close(h.fd);
      if (!h.address.empty()) s->hub_.released(h.address);
      continue;
    }
    s->handing_ = true;
    s->handingAddress_ = h.address;
    // The library reads what was read first; it closes the socket itself if it cannot adopt it.
    // (It logs every such adoption as an error: muted for the call.)
    lws_set_log_level(0, nullptr);
    lws_adopt_socket_vhost_readbuf(s->vhost_, h.fd, h.read.data(), h.read.size());
    lws_set_log_level(LLL_ERR, nullptr);
    if (s->handing_ && !h.address.empty()) s->hub_.released(h.address);  // never made a connection
    s->handing_ = false;
  }
}

int Server::rawWrite(lws* wsi) {
  auto it = raw_.find(wsi);
  if (it == raw_.end() || it->second.answer.empty()) return 0;
  std::vector<unsigned char> out(LWS_PRE + it->second.answer.size());
  std::memcpy(out.data() + LWS_PRE, it->second.answer.data(), it->second.answer.size());
  lws_write(wsi, out.data() + LWS_PRE, it->second.answer.size(), LWS_WRITE_RAW);
  return -1;  // answered: the connection ends (what the library still holds of it is written first)
}

// The library closes a WebSocket on a frame it refuses (an unknown opcode, a continuation of
// nothing, a fragmented control frame) with a close frame of its own, which it keeps until the
// socket takes it in the very buffer where it keeps a ping's payload for the pong, and a ping it
// reads meanwhile replaces it: the close went out with the code and reason of the ping's first
// bytes. On libev the library's read of a socket comes before its write in a turn of the loop, so
// a ping that arrives after the refused frame was read before the close went out. While such a
// close waits, what the client sends is read here first and dropped (the client broke the
// protocol: nothing more of it counts), so the library reads nothing until its close is out and
// the client's answer to it comes after. The relay's own closes never use that buffer (wsWrite).
void Server::beforeRead(lws* wsi, int fd) {
  auto it = ws_.find(wsi);
  if (it == ws_.end() || it->second.closeSent || lws_get_close_length(wsi) <= 0) return;
  char sink[4096];
  for (int i = 0; i < 64 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
}

void Server::guardReads(lws* wsi, bool on) {
#ifdef ZYRN_RELAY_LIBEV
  if (!loop_) return;
  auto it = guards_.find(wsi);
  if (!on) {
    if (it == guards_.end()) return;
    ev_io_stop(loop_, &it->second->io);
    guards_.erase(it);
    return;
  }
  const int fd = lws_get_socket_fd(wsi);
  if (fd < 0 || it != guards_.end()) return;
  auto g = std::make_unique<ReadGuard>();
  g->wsi = wsi;
  g->server = this;
  ev_io_init(
      &g->io,
      [](struct ev_loop*, ev_io* w, int) {
        ReadGuard* guard = reinterpret_cast<ReadGuard*>(w);
        guard->server->beforeRead(guard->wsi, w->fd);
      },
      fd, EV_READ);
  ev_set_priority(&g->io, EV_MAXPRI);  // served before the library's watchers of the same socket
  ev_io_start(loop_, &g->io);
  guards_[wsi] = std::move(g);
#else
  (void)wsi;
  (void)on;
#endif
}

int Server::wsWrite(lws* wsi) {
  auto it = ws_.find(wsi);
  if (it == ws_.end()) return -1;
  WsState& s = it->second;
  if (s.closeCode) {
    // The close frame, then what the client still sends is read and dropped until its own close
    // answers (or 2 s pass): closing the socket on its unread messages would reset the connection,
    // and the client would never see the reason.
    if (s.closeSent) return 0;
    unsigned char frame[LWS_PRE + 2 + 123];
    frame[LWS_PRE] = static_cast<unsigned char>(s.closeCode >> 8);
    frame[LWS_PRE + 1] = static_cast<unsigned char>(s.closeCode & 0xFF);
    const size_t n = std::min<size_t>(s.closeReason.size(), 123);
    std::memcpy(frame + LWS_PRE + 2, s.closeReason.data(), n);
    s.closeSent = true;
    // 4: the close opcode's write, which the library keeps for itself (lws_close_reason() only
    // stores the frame for a close that does not wait).
    if (lws_write(wsi, frame + LWS_PRE, 2 + n, static_cast<lws_write_protocol>(4)) < 0) return -1;
    lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_ACK, 2);
    lws_rx_flow_control(wsi, 1);  // read again, for the client's close
    return 0;
  }
  if (s.failed) return -1;
  return writeQueued(wsi, s);
}

int Server::writeQueued(lws* wsi, WsState& s) {
  s.writing = true;  // the hub may wake this connection again from inside front()
  int result = 0;
  for (int i = 0; i < 16; ++i) {
    const Message* m = hub_.front(s.id);
    if (!m) break;
    unsigned char* data =
        const_cast<unsigned char*>(m->data());  // the library writes its header in front
    if (lws_write(wsi, data, m->size(), LWS_WRITE_BINARY) < static_cast<int>(m->size())) {
      result = -1;
      break;
    }
    if (m->arrived) latency_.add(nowNanos() - m->arrived);
    hub_.pop(s.id);
    if (lws_send_pipe_choked(wsi)) break;
  }
  s.writing = false;
  if (result == 0 && hub_.front(s.id)) lws_callback_on_writable(wsi);
  return result;
}

namespace {

// The header of a client's frame of size bytes: 2, the length's extension, the 4-byte mask.
uint64_t frameHeader(size_t size) { return 6 + (size >= 126 ? 2 : 0) + (size >= 65536 ? 6 : 0); }

// The smallest frame a client can send (a header and its mask): the unit the bytes no frame
// explains are counted in.
constexpr uint64_t kSmallestFrame = 6;
// What the library may have read and not yet passed on: one receive buffer and a header.
constexpr uint64_t kUnreadSlack = 4096 + 14;

std::string peerAddress(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
  else if (a.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
  return text;
}

bool bytesReceived(int fd, uint64_t* out) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
    return false;
  int unread = 0;
  if (ioctl(fd, SIOCINQ, &unread) != 0 || unread < 0) unread = 0;
  *out = info.tcpi_bytes_received - static_cast<uint64_t>(unread);  // what the library has read
  return true;
}

}  // namespace

// The bytes each WebSocket's client sent that no frame seen explains (pings, empty pongs), as
// frames of the smallest size.
void Server::audit() {
  std::vector<std::pair<ConnId, unsigned>> charges;
  for (auto& [wsi, s] : ws_) {
    uint64_t read = 0;
    if (s.refused || !bytesReceived(lws_get_socket_fd(wsi), &read)) continue;
    const uint64_t seen = s.baseline + s.explained + kUnreadSlack;
    if (read <= seen) continue;
    const uint64_t frames = std::min<uint64_t>((read - seen) / kSmallestFrame, 1u << 30);
    s.explained += frames * kSmallestFrame;
    if (frames) charges.emplace_back(s.id, static_cast<unsigned>(frames));
  }
  for (auto [id, frames] : charges) hub_.frames(id, frames, nowMillis());
}

int Server::callback(lws* wsi, lws_callback_reasons reason, void* in, size_t len) {
  switch (reason) {
    case LWS_CALLBACK_FILTER_NETWORK_CONNECTION: {
      // Behind a proxy every connection is the proxy's: its own bounds count them.
      if (config_.forwardedFor || !in) return 0;
      if (acceptPending_) hub_.released(accepting_);  // the last one was never made a connection
      accepting_ = peerAddress(static_cast<const lws_filter_network_conn_args*>(in)->cli_addr);
      acceptPending_ = hub_.accepted(accepting_, nowMillis());
      return acceptPending_ ? 0 : 1;
    }
    case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED:
      http_[wsi];
      if (handing_) {
        if (!handingAddress_.empty()) sockets_[wsi] = handingAddress_;
        handing_ = false;
      } else if (acceptPending_) {
        sockets_[wsi] = accepting_;
        acceptPending_ = false;
      }
      return 0;
    case LWS_CALLBACK_HTTP:
      return http(wsi, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE:
      return httpWrite(wsi);
    // What the library does not take as HTTP comes here with the bytes it read (the vhost's
    // fallback to a raw socket of this protocol), to be answered by the relay's own reading.
    // Every accepted connection comes here first (the vhost adopts each as a raw socket), for the
    // relay to read its first head; one the library served before comes back on a later request.
    case LWS_CALLBACK_RAW_ADOPT: {
      RawState& r = raw_[wsi];
      r = RawState();
      r.front = !http_.count(wsi);
      if (acceptPending_) {
        sockets_[wsi] = accepting_;
        acceptPending_ = false;
      }
      lws_set_timeout(wsi, PENDING_TIMEOUT_HTTP_CONTENT, config_.handshakeSeconds);
      return 0;
    }
    case LWS_CALLBACK_RAW_RX:
      return rawRead(wsi, static_cast<const char*>(in), len);
    case LWS_CALLBACK_RAW_WRITEABLE:
      return rawWrite(wsi);
    case LWS_CALLBACK_RAW_CLOSE:  // the state goes with the connection (rawDestroyed)
      return 0;
    case LWS_CALLBACK_ESTABLISHED: {
      WsState& s = ws_[wsi];
      s.id = nextId_++;
      byId_[s.id] = wsi;
      hub_.open(s.id, address(wsi), nowMillis());
      // (Frames sent with the opening were read by the relay with its head, and so fall in the
      // baseline as well as in what the library passes on: at most one read's worth uncounted.)
      if (!bytesReceived(lws_get_socket_fd(wsi), &s.baseline)) s.baseline = 0;
      guardReads(wsi, true);
      return 0;
    }
    case LWS_CALLBACK_RECEIVE_PONG: {
      auto it = ws_.find(wsi);
      if (it == ws_.end()) return -1;
      it->second.explained += len + frameHeader(len);
      if (!it->second.refused) hub_.frames(it->second.id, 1, nowMillis());
      return 0;
    }
    case LWS_CALLBACK_RECEIVE: {
      auto it = ws_.find(wsi);
      if (it == ws_.end()) return -1;
      WsState& s = it->second;
      // A frame ends here when nothing of it remains: its bytes are explained, and one that does
      // not end its message counts in the rate bucket as one (the message's last frame counts as
      // the message).
      s.frameBytes += len;
      s.explained += len;
      const bool frameEnd = lws_remaining_packet_payload(wsi) == 0;
      if (frameEnd) {
        s.explained += frameHeader(s.frameBytes);
        s.frameBytes = 0;
      }
      if (s.refused) return 0;
      if (frameEnd && !lws_is_final_fragment(wsi)) {
        hub_.frames(s.id, 1, nowMillis());
        if (s.refused) return 0;
      }
      if (lws_is_first_fragment(wsi) && !lws_frame_is_binary(wsi)) {
        hub_.refuse(s.id, kCloseMalformed, "not_binary", "binary messages only");
        return 0;
      }
      if (s.rx.size() + len > config_.limits.maxMessage) {
        hub_.refuse(s.id, kCloseTooBig, "too_big", "message too big");
        s.rx.clear();
        return 0;
      }
      s.rx.append(static_cast<const char*>(in), len);
      hub_.holding(s.id, s.rx.capacity());
      if (lws_is_final_fragment(wsi)) {
        std::string message;
        message.swap(s.rx);
        hub_.holding(s.id, 0);
        hub_.message(s.id, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                     nowMillis(), nowNanos());
      }
      return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return wsWrite(wsi);
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE: {
      // The client's close answering the relay's own: the connection ends here. Echoed, it would
      // be a second close frame, which a browser takes for a broken connection (1006, and the
      // reason lost).
      auto it = ws_.find(wsi);
      return it != ws_.end() && it->second.closeSent ? -1 : 0;
    }
    case LWS_CALLBACK_CLOSED: {
      guardReads(wsi, false);
      auto it = ws_.find(wsi);
      if (it != ws_.end()) {
        hub_.closed(it->second.id, nowMillis());
        byId_.erase(it->second.id);
        ws_.erase(it);
      }
      return 0;
    }
    case LWS_CALLBACK_WSI_DESTROY: {
      guardReads(wsi, false);
      http_.erase(wsi);
      rawDestroyed(wsi);
      if (auto sock = sockets_.find(wsi); sock != sockets_.end()) {
        hub_.released(sock->second);
        sockets_.erase(sock);
      }
      auto it = ws_.find(wsi);  // closed before it was established
      if (it != ws_.end()) {
        hub_.closed(it->second.id, nowMillis());
        byId_.erase(it->second.id);
        ws_.erase(it);
      }
      return 0;
    }
    default:
      return lws_callback_http_dummy(wsi, reason, nullptr, in, len);
  }
}

void Server::tick(lws_sorted_usec_list_t* sul) {
  Server* s = reinterpret_cast<Tick*>(sul)->server;
  s->hub_.tick(nowMillis());
  // The bytes no frame explains, twice a second.
  if (++s->ticks_ % std::max<Millis>(1, 500 / s->config_.tickMillis) == 0) s->audit();
  lws_sul_schedule(s->context_, 0, &s->tick_.sul, tick, s->config_.tickMillis * LWS_US_PER_MS);
}

namespace {

// Why ADDRESS:PORT cannot be listened on, found by binding it as the library does (the address
// reused, IPv4 unless the address has a colon); "" when that works now, or when the address is not
// one this can look up (an interface's name, which the library takes): the library decides then.
std::string bindError(const std::string& address, int port) {
  addrinfo hints{};
  hints.ai_family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return "";
  int error = 0;
  const int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  const int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, found->ai_addr, found->ai_addrlen) != 0)
    error = errno;
  if (fd >= 0) ::close(fd);
  freeaddrinfo(found);
  return error ? std::strerror(error) : "";
}

}  // namespace

int Server::run() {
  if (!config_.site.empty()) {
    std::string error, warnings;
    if (!site_.load(config_.site, &error, &warnings)) {
      std::fprintf(stderr, "zyrn-relay: %s\n", error.c_str());
      return 2;
    }
    if (!warnings.empty()) std::fprintf(stderr, "%s", warnings.c_str());
  }
  // A port taken is told before the library tries it (which would leave some of its memory
  // behind); its own lines are left out while the context is made, the relay's one line telling
  // a failure (the library's were three for each loop it tried).
  if (const std::string why = bindError(config_.address, config_.port); !why.empty()) {
    std::fprintf(stderr, "zyrn-relay: cannot listen on %s:%d: %s\n", config_.address.c_str(),
                 config_.port, why.c_str());
    return 2;
  }
  lws_set_log_level(0, nullptr);
  lws_context_creation_info info;
  std::memset(&info, 0, sizeof info);
  info.port = config_.port;
  info.iface = config_.address.c_str();
  info.protocols = kProtocols;
  info.timeout_secs = static_cast<unsigned>(config_.handshakeSeconds);
  info.keepalive_timeout = config_.handshakeSeconds;
  info.timeout_secs_ah_idle =
      static_cast<unsigned>(config_.handshakeSeconds);  // opened, nothing sent
  info.options = 0;
  if (config_.address.find(':') == std::string::npos)
    info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
  info.fd_limit_per_thread = config_.limits.maxConnections + 64;
  info.server_string = "zyrn-relay";
  // Every accepted connection comes to this protocol as a raw socket: the relay reads its first
  // head (frontHeadStatus) and answers it, or hands it to the library as HTTP with what was read
  // (rawRead). A later request the library cannot take as HTTP (a method it does not know, an
  // HTTP/2 preface, not HTTP at all) comes back the same way with what it read, and gets the
  // relay's own answer (refusedHeadStatus) instead of the library's page. Every answer the
  // library makes itself carries the site's headers.
  info.options |= LWS_SERVER_OPTION_ADOPT_APPLY_LISTEN_ACCEPT_CONFIG |
                  LWS_SERVER_OPTION_FALLBACK_TO_APPLY_LISTEN_ACCEPT_CONFIG;
  info.listen_accept_role = "raw-skt";
  info.listen_accept_protocol = "zyrn-relay";
  lws_protocol_vhost_options siteHeaders[std::size(kSiteHeaders)];
  for (size_t i = 0; i < std::size(kSiteHeaders); ++i)
    siteHeaders[i] = {i + 1 < std::size(kSiteHeaders) ? &siteHeaders[i + 1] : nullptr, nullptr,
                      kSiteHeaders[i].name, kSiteHeaders[i].value};
  info.headers = siteHeaders;
  info.max_http_header_data = kLibraryHeadSpace;
  gServer = this;
#ifdef ZYRN_RELAY_LIBEV
  // libev's loop (epoll), given to the library: poll() looks at every connection on every wakeup,
  // which at a few thousand connections is most of the relay's time. Without it, poll() it is.
  struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
  void* foreign[1] = {loop};
  if (loop) {
    info.options |= LWS_SERVER_OPTION_LIBEV;
    info.foreign_loops = foreign;
    loop_ = loop;
    context_ = lws_create_context(&info);
    if (!context_) {
      ev_loop_destroy(loop);
      loop = loop_ = nullptr;
    }
  }
  if (!context_) {
    info.options &= ~LWS_SERVER_OPTION_LIBEV;
    info.foreign_loops = nullptr;
    context_ = lws_create_context(&info);
  }
#else
  context_ = lws_create_context(&info);
#endif
  if (!context_) {
    const std::string why = bindError(config_.address, config_.port);
    std::fprintf(stderr, "zyrn-relay: cannot listen on %s:%d%s%s\n", config_.address.c_str(),
                 config_.port, why.empty() ? "" : ": ", why.c_str());
    gServer = nullptr;
    return 2;
  }
  lws_set_log_level(LLL_ERR, nullptr);
  gContext = context_;
  tick_.server = this;
  lws_sul_schedule(context_, 0, &tick_.sul, tick, 0);  // the first at once (below)
#ifdef ZYRN_RELAY_LIBEV
  // On libev the library arms its timer only from an idle turn of the loop (and from the timer
  // itself): a client whose frames kept the loop busy from its first turn on would stop every
  // timer (the ticks, the audit of frames, the library's own timeouts) for as long as it sent.
  // A wakeup and turns of the loop until the first tick has run arm it before anyone is told the
  // port; the tick, always scheduled again, keeps it armed.
  if (loop) {
    lws_cancel_service(context_);
    for (int i = 0; i < 100 && ticks_ == 0; ++i) ev_run(loop, EVRUN_NOWAIT);
  }
#endif
  lws_vhost* vhost = vhost_ = lws_get_vhost_by_name(context_, "default");
  const int port = vhost ? lws_get_vhost_listen_port(vhost) : config_.port;
  handOverTimer_.server = this;
  const bool v6 = config_.address.find(':') != std::string::npos;
  std::printf("zyrn-relay: listening on http://%s%s%s:%d/ (%zu files)\n", v6 ? "[" : "",
              config_.address.c_str(), v6 ? "]" : "", port, site_.files());
  std::fflush(stdout);
  std::signal(SIGPIPE, SIG_IGN);
#ifdef ZYRN_RELAY_LIBEV
  if (loop) {
    ev_signal term, interrupt;
    ev_signal_init(&term, onEvSignal, SIGTERM);
    ev_signal_init(&interrupt, onEvSignal, SIGINT);
    ev_signal_start(loop, &term);
    ev_signal_start(loop, &interrupt);
    ev_run(loop, 0);
    ev_signal_stop(loop, &term);
    ev_signal_stop(loop, &interrupt);
    // The close frames go out (a bounded number of turns), then the library lets go of the loop.
    hub_.shutdown();
    for (int i = 0; i < 50 && !ws_.empty(); ++i) ev_run(loop, EVRUN_NOWAIT);
    lws_sul_cancel(&tick_.sul);
    lws_sul_cancel(&handOverTimer_.sul);
    dropHandOvers();
    gContext = nullptr;
    lws_context_destroy(context_);
    ev_run(loop, EVRUN_NOWAIT);
    ev_loop_destroy(loop);
    loop_ = nullptr;
    gServer = nullptr;
    std::fprintf(stderr, "zyrn-relay: stopped\n");
    return 0;
  }
#endif
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (!gStop && lws_service(context_, 0) >= 0) {
  }
  hub_.shutdown();
  for (int i = 0; i < 20 && !ws_.empty(); ++i) lws_service(context_, 0);
  lws_sul_cancel(&tick_.sul);
  lws_sul_cancel(&handOverTimer_.sul);
  dropHandOvers();
  gContext = nullptr;
  lws_context_destroy(context_);
  gServer = nullptr;
  std::fprintf(stderr, "zyrn-relay: stopped\n");
  return 0;
}

}  // namespace

int runServer(const Config& config) {
  Server server(config);
  return server.run();
}

}  // namespace relay
