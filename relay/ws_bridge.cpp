#include "relay/ws_bridge.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "relay/clock.h"

namespace relay {

static_assert(kHeadroom >= LWS_PRE, "the messages' headroom must hold the WebSocket frame header");

namespace {

// The header of a client's frame of size bytes: 2, the length's extension, the 4-byte mask.
uint64_t frameHeader(size_t size) { return 6 + (size >= 126 ? 2 : 0) + (size >= 65536 ? 6 : 0); }

// The smallest frame a client can send (a header and its mask): the unit the bytes no frame
// explains are counted in.
constexpr uint64_t kSmallestFrame = 6;
// What the library may have read and not yet passed on: one receive buffer and a header.
constexpr uint64_t kUnreadSlack = 4096 + 14;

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

#ifdef ZYRN_RELAY_LIBEV
void WsBridge::useLoop(struct ev_loop* loop) { loop_ = loop; }
#endif

void WsBridge::wake(ConnId id) {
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

void WsBridge::close(ConnId id, uint16_t code, std::string_view reason) {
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

void WsBridge::log(const std::string& line) {
  std::fprintf(stderr, "zyrn-relay: %s\n", line.c_str());
}

std::string WsBridge::address(lws* wsi) {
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

void WsBridge::established(lws* wsi) {
  WsState& s = ws_[wsi];
  s.id = nextId_++;
  byId_[s.id] = wsi;
  hub_.open(s.id, address(wsi), nowMillis());
  // (Frames sent with the opening were read by the relay with its head, and so fall in the
  // baseline as well as in what the library passes on: at most one read's worth uncounted.)
  if (!bytesReceived(lws_get_socket_fd(wsi), &s.baseline)) s.baseline = 0;
  guardReads(wsi, true);
}

int WsBridge::pong(lws* wsi, size_t len) {
  auto it = ws_.find(wsi);
  if (it == ws_.end()) return -1;
  it->second.explained += len + frameHeader(len);
  if (!it->second.refused) hub_.frames(it->second.id, 1, nowMillis());
  return 0;
}

int WsBridge::receive(lws* wsi, const void* in, size_t len) {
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

int WsBridge::peerClosing(lws* wsi) {
  // The client's close answering the relay's own: the connection ends here. Echoed, it would
  // be a second close frame, which a browser takes for a broken connection (1006, and the
  // reason lost).
  auto it = ws_.find(wsi);
  return it != ws_.end() && it->second.closeSent ? -1 : 0;
}

void WsBridge::ended(lws* wsi) {
  guardReads(wsi, false);
  auto it = ws_.find(wsi);  // (destroyed, also one closed before it was established)
  if (it == ws_.end()) return;
  hub_.closed(it->second.id, nowMillis());
  byId_.erase(it->second.id);
  ws_.erase(it);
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
void WsBridge::beforeRead(lws* wsi, int fd) {
  auto it = ws_.find(wsi);
  if (it == ws_.end() || it->second.closeSent || lws_get_close_length(wsi) <= 0) return;
  char sink[4096];
  for (int i = 0; i < 64 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
}

void WsBridge::guardReads(lws* wsi, bool on) {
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
  g->bridge = this;
  ev_io_init(
      &g->io,
      [](struct ev_loop*, ev_io* w, int) {
        ReadGuard* guard = reinterpret_cast<ReadGuard*>(w);
        guard->bridge->beforeRead(guard->wsi, w->fd);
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

int WsBridge::writeable(lws* wsi) {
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

int WsBridge::writeQueued(lws* wsi, WsState& s) {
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

// The bytes each WebSocket's client sent that no frame seen explains (pings, empty pongs), as
// frames of the smallest size.
void WsBridge::audit() {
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

}  // namespace relay
