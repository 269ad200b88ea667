// What a client of a relay room does whatever carries its WebSocket (relay_client.h).
#include "host/net/relay_client.h"

#include <algorithm>
#include <chrono>

#include "host/common/signals.h"
#include "platform/message.h"
#include "relay/wire.h"

namespace net {
namespace {

constexpr uint64_t kKeepAliveMs = 10000;      // a PING when nothing else went (idle bound: 60 s)
constexpr size_t kMaxFromRelay = 128 * 1024;  // the relay sends at most 64 KiB and its header

uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

void RelayClient::opened() {
  open_ = true;
  write(link_.opening());
  lastPing_ = nowMs();
}

void RelayClient::took(const uint8_t* bytes, size_t size) {
  if (closed_) return;
  if (size > kMaxFromRelay) {
    lost("a message over 128 KiB from the relay");
    shut();
  } else {
    const size_t before = in_.size();
    if (!link_.read(bytes, size, &in_)) {
      lost("a message out of the relay's protocol");
      shut();
    }
    // Stamped when the socket gave it (a ping's pong measures the link from here).
    const uint64_t now = nowMs();
    for (size_t i = before; i < in_.size(); ++i) in_[i].at = now;
  }
}

void RelayClient::said(int code, const std::string& reason) {
  if (!closeReason_.empty()) return;
  std::string why = reason;
  for (char& c : why)
    if (c < 0x20 || c > 0x7e) c = '?';
  if (why.size() > 80) why.resize(80);
  closeCode_ = code;
  closeReason_ = "the relay closed the connection (" + std::to_string(code) +
                 (why.empty() ? "" : " " + why) + ")";
}

void RelayClient::lost(const std::string& why) {
  if (closeReason_.empty()) closeReason_ = why.empty() ? "the relay closed the connection" : why;
  closed_ = true;
}

automation::Outcome RelayClient::awaitRoom(int waitMs) {
  const uint64_t until = nowMs() + static_cast<uint64_t>(waitMs);
  while (!link_.joined() && !closed_ && nowMs() < until && !automation::pendingStopSignal())
    serve(20);
  if (link_.joined()) return {};
  std::string why = closeReason_.empty() ? "no answer" : closeReason_;
  if (closeCode_ == relay::kCloseNoRoom) why = "no such room (or it has ended)";
  if (closeCode_ == relay::kCloseRoomFull) why = "the room already has its guest";
  return automation::runtime("network: relay " + where_ + ": " + why);
}

void RelayClient::flush() {
  if (!open_ || closed_) return;
  uint64_t now = nowMs();
  if (lastToken_)
    tokens_ = std::min<double>(kRelayMessagesPerSecond,
                               tokens_ + (now - lastToken_) * kRelayMessagesPerSecond / 1000.0);
  lastToken_ = now;
  if (!link_.queued() && unsent_.empty() && now - lastPing_ >= kKeepAliveMs)
    unsent_.push_back({relay::kPing, 0});
  for (auto& m : link_.take(static_cast<int>(tokens_) - static_cast<int>(unsent_.size())))
    unsent_.push_back(std::move(m));
  while (!unsent_.empty() && tokens_ >= 1) {
    if (choked()) return;
    if (!write(unsent_.front())) {
      lost("the connection to the relay failed");
      return;
    }
    unsent_.pop_front();
    tokens_ -= 1;
    lastPing_ = now;
  }
}

void RelayClient::send(PeerId peer, Channel channel, const std::vector<uint8_t>& bytes) {
  if (closed_) return;
  link_.queue(peer, channel, bytes);
}

void RelayClient::receive(std::vector<Incoming>* out, int waitMs) {
  flush();
  const uint64_t until = nowMs() + static_cast<uint64_t>(waitMs < 0 ? 0 : waitMs);
  serve(0);
  while (in_.empty() && !closed_ && nowMs() < until) {
    serve(static_cast<int>(until - nowMs()));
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
    i.peer = link_.guest() ? link_.guest() : kRelayHost;
    out->push_back(i);
  }
}

void RelayClient::disconnect(PeerId peer) {
  // A guest or watcher leaving the host: the connection (and the room) ends; the host sending a
  // guest away cannot close that guest's socket, the relay offers no such message: its messages
  // are no longer sent to it (and the guest's own session ends on the Refuse or End it got).
  if (!open_ || closed_) return;
  // What is queued goes out first (within half a second): the host's End before its room ends.
  for (int i = 0; i < 50 && (link_.queued() || !unsent_.empty()); ++i) {
    flush();
    serve(10);
  }
  if (peer == kRelayHost && !closed_) {
    closed_ = true;
    shut();
  }
}

std::string RelayClient::name(PeerId peer) const {
  if (peer == kWatchers) return "the watchers";
  if (peer == kRelayHost) return "the host (through " + where_ + ")";
  return "the guest (through " + where_ + ")";
}

}  // namespace net
