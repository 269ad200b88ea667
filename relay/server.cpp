// zyrn-relay's sockets: one libwebsockets context and vhost, one protocol for HTTP, the raw
// sockets the relay reads first heads on and the WebSockets, served by one loop (libev's, else
// the library's own poll()) until SIGINT or SIGTERM. What each connection is for is the business
// of its part: the TCP connections counted per address (socket_count.h), the site over HTTP
// (http_front.h), the rooms' WebSockets to the hub (ws_bridge.h); this file makes the context,
// gives each callback to its part, keeps the hub's clock and ends the loop on a signal.
#include <fcntl.h>
#include <libwebsockets.h>
#include <netdb.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef ZYRN_RELAY_LIBEV
#include <ev.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "relay/clock.h"
#include "relay/http_front.h"
#include "relay/hub.h"
#include "relay/options.h"
#include "relay/site.h"
#include "relay/socket_count.h"
#include "relay/ws_bridge.h"

namespace relay {
namespace {

// SIGINT and SIGTERM, read as data: blocked for the process while the server runs and read from
// a signalfd the loop watches as one of its descriptors (adopted into the vhost as a raw file).
// One way for both loops, libev's and the library's own poll(), and no handler: nothing runs in a
// signal's context, so the server needs no global for a handler to find it or its context by,
// and a signal that comes before the loop turns (while the site is read, the context made) waits
// blocked until the loop's first turn reads it. The mask is the process's (the relay has one
// thread), put back as it was when the server ends, with any signal that came while it stopped
// taken first, so that a second Ctrl-C while the close frames go out does not kill it halfway.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &set_, &before_) != 0) return;
    blocked_ = true;
    fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ~StopSignals() {
    if (fd_ >= 0) ::close(fd_);
    if (!blocked_) return;
    const timespec none{};
    while (sigtimedwait(&set_, nullptr, &none) > 0) {
    }
    sigprocmask(SIG_SETMASK, &before_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int fd() const { return fd_; }
  // The descriptor is the loop's from here (the library closes it with the connection).
  void adopted() { fd_ = -1; }
  // Takes what came (any number of signals); true when one did.
  static bool read(int fd) {
    signalfd_siginfo info;
    bool any = false;
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
    return any;
  }

 private:
  sigset_t set_, before_;
  bool blocked_ = false;
  int fd_ = -1;
};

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

class Server {
 public:
  // The bridge is the hub's Outbox and the hub the bridge's: the bridge is given the hub before it
  // is made, and uses it only once the loop runs.
  explicit Server(const Config& config)
      : config_(config),
        bridge_(config_, hub_),
        hub_(config.limits, bridge_,
             [](uint8_t* b, size_t n) { return getrandom(b, n, 0) == static_cast<ssize_t>(n); }),
        sockets_(hub_, !config.forwardedFor),
        http_(config_, hub_, site_, sockets_, bridge_.latency()) {}

  int run();
  int callback(lws* wsi, lws_callback_reasons reason, void* in, size_t len);

 private:
  static void tick(lws_sorted_usec_list_t* sul);
  void stop();
  bool loopIsLibev() const {
#ifdef ZYRN_RELAY_LIBEV
    return loop_ != nullptr;
#else
    return false;
#endif
  }

  Config config_;
  WsBridge bridge_;
  Hub hub_;
  Site site_;
  SocketCount sockets_;
  HttpFront http_;
  lws_context* context_ = nullptr;
#ifdef ZYRN_RELAY_LIBEV
  struct ev_loop* loop_ = nullptr;
#endif
  lws* signals_ = nullptr;  // the signalfd's connection
  bool stopping_ = false;
  unsigned ticks_ = 0;
  struct Tick {
    lws_sorted_usec_list_t sul;  // first: the timer's callback finds the server from it
    Server* server;
  } tick_{};
};

// The context's user pointer is its server.
int protocolCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  auto* server = static_cast<Server*>(lws_context_user(lws_get_context(wsi)));
  if (!server) return lws_callback_http_dummy(wsi, reason, user, in, len);
  // The accept's filter has the peer's address in user.
  return server->callback(wsi, reason, reason == LWS_CALLBACK_FILTER_NETWORK_CONNECTION ? user : in,
                          len);
}

const lws_protocols kProtocols[] = {
    {"zyrn-relay", protocolCallback, 0, 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

int Server::callback(lws* wsi, lws_callback_reasons reason, void* in, size_t len) {
  switch (reason) {
    // Every connection: counted from the accept, given back when it ends.
    case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
      return sockets_.accepted(static_cast<const lws_filter_network_conn_args*>(in), nowMillis())
                 ? 0
                 : 1;
    case LWS_CALLBACK_WSI_DESTROY:
      http_.destroyed(wsi);
      sockets_.ended(wsi);
      bridge_.ended(wsi);
      return 0;
    // HTTP, and the raw sockets whose heads the relay reads.
    case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED:
      http_.made(wsi);
      return 0;
    case LWS_CALLBACK_HTTP:
      return http_.request(wsi, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE:
      return http_.writeable(wsi);
    case LWS_CALLBACK_RAW_ADOPT:
      http_.rawAdopted(wsi);
      return 0;
    case LWS_CALLBACK_RAW_RX:
      return http_.rawRead(wsi, static_cast<const char*>(in), len);
    case LWS_CALLBACK_RAW_WRITEABLE:
      return http_.rawWrite(wsi);
    case LWS_CALLBACK_RAW_CLOSE:  // the state goes with the connection (WSI_DESTROY)
      return 0;
    // The rooms' WebSockets.
    case LWS_CALLBACK_ESTABLISHED:
      bridge_.established(wsi);
      return 0;
    case LWS_CALLBACK_RECEIVE_PONG:
      return bridge_.pong(wsi, len);
    case LWS_CALLBACK_RECEIVE:
      return bridge_.receive(wsi, in, len);
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return bridge_.writeable(wsi);
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
      return bridge_.peerClosing(wsi);
    case LWS_CALLBACK_CLOSED:
      bridge_.ended(wsi);
      return 0;
    // SIGINT or SIGTERM (StopSignals).
    case LWS_CALLBACK_RAW_RX_FILE:
      if (wsi == signals_ && StopSignals::read(lws_get_socket_fd(wsi))) stop();
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      if (wsi == signals_) signals_ = nullptr;
      return 0;
    default:
      return lws_callback_http_dummy(wsi, reason, nullptr, in, len);
  }
}

// The loop ends at its next turn (the close frames go out after it: run()).
void Server::stop() {
  stopping_ = true;
#ifdef ZYRN_RELAY_LIBEV
  if (loop_) ev_break(loop_, EVBREAK_ALL);
#endif
}

void Server::tick(lws_sorted_usec_list_t* sul) {
  Server* s = reinterpret_cast<Tick*>(sul)->server;
  s->hub_.tick(nowMillis());
  // The bytes no frame explains, twice a second.
  if (++s->ticks_ % std::max<Millis>(1, 500 / s->config_.tickMillis) == 0) s->bridge_.audit();
  lws_sul_schedule(s->context_, 0, &s->tick_.sul, tick, s->config_.tickMillis * LWS_US_PER_MS);
}

int Server::run() {
  StopSignals signals;  // from here on, SIGINT and SIGTERM wait for the loop
  if (signals.fd() < 0) {
    std::fprintf(stderr, "zyrn-relay: cannot watch for SIGINT and SIGTERM: %s\n",
                 std::strerror(errno));
    return 2;
  }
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
  info.user = this;  // lws_context_user(): every callback finds its server from its context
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
  // (http_front.h). A later request the library cannot take as HTTP (a method it does not know,
  // an HTTP/2 preface, not HTTP at all) comes back the same way with what it read, and gets the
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
#ifdef ZYRN_RELAY_LIBEV
  // libev's loop (epoll), given to the library: poll() looks at every connection on every wakeup,
  // which at a few thousand connections is most of the relay's time. Without it, poll() it is.
  struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
  void* foreign[1] = {loop};
  if (loop) {
    info.options |= LWS_SERVER_OPTION_LIBEV;
    info.foreign_loops = foreign;
    loop_ = loop;
    bridge_.useLoop(loop);
    context_ = lws_create_context(&info);
    if (!context_) {
      ev_loop_destroy(loop);
      loop = loop_ = nullptr;
      bridge_.useLoop(nullptr);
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
  lws_vhost* vhost = context_ ? lws_get_vhost_by_name(context_, "default") : nullptr;
  if (vhost) {
    lws_sock_file_fd_type fd;
    fd.filefd = signals.fd();
    signals_ =
        lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, fd, "zyrn-relay", nullptr);
    if (signals_) signals.adopted();
  }
  if (!context_ || !signals_) {
    if (!context_) {
      const std::string why = bindError(config_.address, config_.port);
      std::fprintf(stderr, "zyrn-relay: cannot listen on %s:%d%s%s\n", config_.address.c_str(),
                   config_.port, why.empty() ? "" : ": ", why.c_str());
    } else {
      std::fprintf(stderr, "zyrn-relay: cannot watch for SIGINT and SIGTERM in its loop\n");
      lws_context_destroy(context_);
    }
#ifdef ZYRN_RELAY_LIBEV
    if (loop_) ev_loop_destroy(loop_);
#endif
    return 2;
  }
  lws_set_log_level(LLL_ERR, nullptr);
  tick_.server = this;
  lws_sul_schedule(context_, 0, &tick_.sul, tick, 0);  // the first at once (below)
#ifdef ZYRN_RELAY_LIBEV
  // On libev the library arms its timer only from an idle turn of the loop (and from the timer
  // itself): a client whose frames kept the loop busy from its first turn on would stop every
  // timer (the ticks, the audit of frames, the library's own timeouts) for as long as it sent.
  // A wakeup and turns of the loop until the first tick has run arm it before anyone is told the
  // port; the tick, always scheduled again, keeps it armed.
  if (loop_) {
    lws_cancel_service(context_);
    for (int i = 0; i < 100 && ticks_ == 0; ++i) ev_run(loop_, EVRUN_NOWAIT);
  }
#endif
  http_.started(context_, vhost);
  const int port = lws_get_vhost_listen_port(vhost);
  const bool v6 = config_.address.find(':') != std::string::npos;
  std::printf("zyrn-relay: listening on http://%s%s%s:%d/ (%zu files)\n", v6 ? "[" : "",
              config_.address.c_str(), v6 ? "]" : "", port, site_.files());
  std::fflush(stdout);
  std::signal(SIGPIPE, SIG_IGN);
  // Until a signal, then the close frames go out (a bounded number of turns), then the library
  // lets go of the loop.
#ifdef ZYRN_RELAY_LIBEV
  if (loop_) {
    if (!stopping_) ev_run(loop_, 0);
    hub_.shutdown();
    for (int i = 0; i < 50 && !bridge_.empty(); ++i) ev_run(loop_, EVRUN_NOWAIT);
  }
#endif
  if (!loopIsLibev()) {
    while (!stopping_ && lws_service(context_, 0) >= 0) {
    }
    hub_.shutdown();
    for (int i = 0; i < 20 && !bridge_.empty(); ++i) lws_service(context_, 0);
  }
  lws_sul_cancel(&tick_.sul);
  http_.stop();
  lws_context_destroy(context_);
  context_ = nullptr;
#ifdef ZYRN_RELAY_LIBEV
  if (loop_) {
    ev_run(loop_, EVRUN_NOWAIT);
    ev_loop_destroy(loop_);
    loop_ = nullptr;
  }
#endif
  std::fprintf(stderr, "zyrn-relay: stopped\n");
  return 0;
}

}  // namespace

int runServer(const Config& config) {
  Server server(config);
  return server.run();
}

}  // namespace relay
