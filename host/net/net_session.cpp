// The core every side of a session shares (net_session.h): messages in and out, what the
// transport says of each peer, pings, waiting on the link, pausing, the help's line. The players'
// frames are session_exchange.cpp, the waits' rules and the ends session_ending.cpp; each role's
// own part is its type's (host_session.h, joiner_session.h), built by makeSession.
#include "host/net/net_session.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "host/common/signals.h"
#include "host/net/session_timing.h"
#include "platform/device.h"

namespace net {

using automation::Event;

// Milliseconds on the steady clock, which a change of the system's time does not move. Its zero
// point is arbitrary, so only the difference of two values from this process means something.
uint64_t steadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string sessionBanner(const std::string& pausedBy, bool waiting) {
  return !pausedBy.empty() ? "PAUSED BY " + pausedBy
         : waiting         ? std::string("WAITING FOR THE OTHER PLAYER")
                           : std::string();
}

NetSession::NetSession(const automation::Options& o, Transport* transport)
    : t_(transport),
      password_(o.net.password),
      timeoutMs_(o.net.timeoutMs),
      fps_(o.fps),
      profile_(static_cast<uint8_t>(o.profile)),
      trace_(o.tracePath),
      record_(o.recordPath) {}

NetSession::~NetSession() = default;

void NetSession::setOutputs(std::string trace, std::string record) {
  trace_ = std::move(trace);
  record_ = std::move(record);
}

void NetSession::send(PeerId peer, Channel c, const Packet& p) {
  std::vector<uint8_t> bytes = encode(p);
  bytesOut_ += bytes.size();
  transmit(peer, c, std::move(bytes));
}

void NetSession::transmit(PeerId peer, Channel c, std::vector<uint8_t> bytes) {
  if (c == Channel::Reliable) backlogs_[peer] += bytes.size();
  t_->send(Outgoing::data(peer, c, std::move(bytes)));
}

void NetSession::endConnection(PeerId peer) { t_->send(Outgoing::end(peer)); }

std::string NetSession::nameOf(PeerId peer) const {
  auto it = names_.find(peer);
  return it == names_.end() || it->second.empty() ? "the other side" : it->second;
}

size_t NetSession::backlogOf(PeerId peer) const {
  auto it = backlogs_.find(peer);
  return it == backlogs_.end() ? 0 : it->second;
}

void NetSession::stats() const {
  const char* on = std::getenv("ZYRN_NET_STATS");
  if (!on || std::string(on) != "1") return;
  std::fprintf(stderr,
               "zyrn: net stats: %s; frames %" PRIu64 " stalled %" PRIu64 " stall_ms %" PRIu64
               " longest_ms %" PRIu64 " bytes_out %" PRIu64 " bytes_in %" PRIu64 " dropped %" PRIu64
               " outside_window %" PRIu64 " expired %" PRIu64 "\n",
               describe().c_str(), frames_, stalled_, stallMs_, longestMs_, bytesOut_, bytesIn_,
               dropped_, lock_ ? lock_->counts().outside : 0, lock_ ? lock_->counts().expired : 0);
}

void NetSession::ping(PeerId peer) {
  Packet p = message(Type::Ping);
  p.seq = ++pingSeq_;
  const uint64_t now = steadyMs();
  p.sentMs = static_cast<uint32_t>(now);
  if (isOtherPlayer(peer)) {
    unanswered_.emplace_back(p.seq, now);
    if (unanswered_.size() > 64) {  // (never, while kPingLostMs expires them)
      unanswered_.pop_front();
      ++lost_;
    }
  }
  send(peer, Channel::Unreliable, p);
}

// The pong says how long this side held the ping (from its arrival at the transport), so the
// other side's round trip is the link's, not the link's plus this side's frame.
void NetSession::answerPing(PeerId peer, const Packet& p) {
  Packet q = p;
  q.type = Type::Pong;
  const uint64_t held = arrivedAt_ ? steadyMs() - arrivedAt_ : 0;
  q.heldMs = static_cast<uint16_t>(held > 60000 ? 60000 : held);
  send(peer, Channel::Unreliable, q);
}

void NetSession::takePong(const Packet& p) {
  auto it = unanswered_.begin();
  while (it != unanswered_.end() && it->first != p.seq) ++it;
  if (it == unanswered_.end()) return;  // a doubled pong, or one already counted lost
  unanswered_.erase(it);
  ++answered_;
  const uint64_t at = arrivedAt_ ? arrivedAt_ : steadyMs();
  double r = static_cast<double>(static_cast<uint32_t>(at) - p.sentMs) - p.heldMs;
  if (r < 0) r = 0;
  if (r < 60000) {
    rtt_ = rtt_ == 0 ? r : rtt_ * 0.875 + r * 0.125;
    if (samples_.size() < 64) samples_.push_back(r);
  }
}

void NetSession::expirePings() {
  const uint64_t now = steadyMs();
  while (!unanswered_.empty() && now - unanswered_.front().second >= timing::kPingLostMs) {
    unanswered_.pop_front();
    ++lost_;
  }
}

void NetSession::pump(int waitMs) {
  std::vector<Incoming> in;
  t_->receive(&in, waitMs);
  for (const Incoming& i : in) handle(i);
  // Every wait of the session goes through here (a frame waiting for the other side, a catch-up):
  // another copy's request to show this one is answered in it too.
  device::pollInstanceRequests();
  served();
  expirePings();
  uint64_t now = steadyMs();
  if (now - lastPing_ >= timing::kPingMs && session_) {
    lastPing_ = now;
    pingPeers();
  }
}

void NetSession::handle(const Incoming& in) {
  if (in.kind == Incoming::Backlog) {
    backlogs_[in.peer] = in.backlog;
    return;
  }
  if (in.kind == Incoming::Ended) {
    linkEnded_ = true;
    return;
  }
  if (in.kind == Incoming::Connected) {
    names_[in.peer] = in.name;
    connected(in);
    return;
  }
  if (in.kind == Incoming::Disconnected) {
    names_.erase(in.peer);
    backlogs_.erase(in.peer);
    disconnected(in.peer);
    return;
  }
  bytesIn_ += in.bytes.size();
  arrivedAt_ = in.at;
  Packet p;
  ParseResult r = parse(in.bytes.data(), in.bytes.size(), &p);
  received(in, r, p);
}

bool NetSession::waitFor(const std::function<bool()>& done, uint64_t timeoutMs, std::string* why) {
  const uint64_t until = steadyMs() + timeoutMs;
  while (!done()) {
    if (int sig = automation::pendingStopSignal()) {
      *why = "stopped by signal " + std::to_string(sig);
      return false;
    }
    if (peerLeft_) {
      if (why->empty()) *why = "the connection ended";
      return false;
    }
    if (linkEnded_) {  // a host waiting in a relay room that closed
      if (why->empty()) *why = "the connection to the relay ended";
      return false;
    }
    if (timeoutMs && steadyMs() >= until) return false;
    pump(10);
    if (whileWaiting && !whileWaiting()) {
      *why = "the window was closed";
      return false;
    }
  }
  return true;
}

bool NetSession::start(automation::Options* o, std::string* why) {
  if (!begin(o, why)) return false;
  tellOn(SessionEvent::Started, true);
  return true;
}

void NetSession::pause(bool on) {
  const std::optional<uint8_t> seat = pauseSeat();
  if (ended_ || !seat) return;
  Packet p = message(Type::Pause);
  p.who = *seat;
  p.on = on;
  if (auto other = otherPlayer()) send(*other, Channel::Reliable, p);
  pump(0);
}

// Meant to be called again and again while paused. Input travels unreliably, so it is repeated
// once kResendMs has passed since lastSent_; calling more often does not send more.
void NetSession::idle() {
  if (ended_) return;
  pump(0);
  if (steadyMs() - lastSent_ >= timing::kResendMs) sendInput();
}

std::string NetSession::describe() const {
  char line[200];
  // The other player's pings only, each once answered or timed out.
  const uint64_t counted = answered_ + lost_;
  double loss = counted ? 100.0 * static_cast<double>(lost_) / static_cast<double>(counted) : 0;
  std::snprintf(line, sizeof line, "%s, peer %s; round trip %.0f ms, D %d, loss %.1f %%",
                roleName(role()), peerName_.c_str(), rtt_, delay_, loss);
  return line;
}

}  // namespace net
