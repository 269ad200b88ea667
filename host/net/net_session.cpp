// One side of a network session: what every role shares (messages in and out, pings, waiting
// on the link, the help's line). The host's admission of joiners is session_admission.cpp (its
// files session_files.cpp), its side of the running session session_hosting.cpp; a joiner's
// start and the host's messages session_joining.cpp; the players' frames session_exchange.cpp,
// the watchers' and a returning guest's session_watchers.cpp; the waits' rules and the ends
// session_ending.cpp.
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
    : role_(roleOf(o.net.mode)),
      t_(transport),
      password_(o.net.password),
      fixedDelay_(o.net.inputDelay),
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
  if (otherPlayer(peer)) {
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
  if (role_ == Role::Host) {
    expireHandshakes();
    serveFiles();
  }
  expirePings();
  uint64_t now = steadyMs();
  if (now - lastPing_ >= timing::kPingMs && session_) {
    lastPing_ = now;
    if (role_ == Role::Host) {
      if (guest_) ping(*guest_);
      for (auto& w : watchers_)
        if (!readsOnly(w.first)) ping(w.first);  // a reads-only peer answers nothing
    } else if (role_ == Role::Guest && lock_) {
      ping(host_);
    }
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
    if (role_ == Role::Host) {
      if (in.readsOnly) {  // welcomed as the watchers once the session has its two players
        readsOnly_ = in.peer;
        return;
      }
      size_t connections = pending_.size() + watchers_.size() -
                           (readsOnly_ ? watchers_.count(*readsOnly_) : 0) + (guest_ ? 1 : 0);
      if (connections >= kMaxConnections)
        return refuse(in.peer,
                      "the host is full (" + std::to_string(kMaxConnections) + " connections)");
      pending_[in.peer] = Pending{};
      pending_[in.peer].since = steadyMs();
      // A guest coming into a relay room was given the room's log up to here.
      pending_[in.peer].logged = in.loggedFrames;
    } else if (!host_) {  // a guest or watcher: the host is the transport's first peer
      host_ = in.peer;
      hostFromLog_ = in.fromLog;
    }
    return;
  }
  if (in.kind == Incoming::Disconnected) {
    names_.erase(in.peer);
    backlogs_.erase(in.peer);
    if (readsOnly(in.peer)) readsOnly_.reset();
    if (role_ == Role::Host) {
      pending_.erase(in.peer);
      watchers_.erase(in.peer);
      // The guest's connection ended without an End: it may still come back (silence decides).
      if (guest_ && *guest_ == in.peer) guest_.reset();
    } else if (in.peer == host_ && !peerEnd_) {
      peerLeft_ = true;
    }
    return;
  }
  bytesIn_ += in.bytes.size();
  arrivedAt_ = in.at;
  Packet p;
  ParseResult r = parse(in.bytes.data(), in.bytes.size(), &p);
  if (r == ParseResult::WrongVersion && role_ == Role::Host && p.type == Type::Hello &&
      pending_.count(in.peer)) {
    refuse(in.peer, "protocol version: the host's " + std::to_string(kProtocol) + ", yours " +
                        std::to_string(p.version));
    return;
  }
  if (r != ParseResult::Ok) {
    ++dropped_;
    // A broken list of the device's files (a path out of the folder, a size over the bound) ends
    // a joiner's start: it cannot play on the host's files.
    if (role_ != Role::Host && in.peer == host_ && copy_ && !copy_->ready() &&
        (p.type == Type::Manifest || p.type == Type::FileData))
      copy_->fail(std::string("device files: the host's message about them is refused (") +
                  net::describe(r) + ")");
    return;
  }
  if (role_ == Role::Host)
    hostHandle(in, p);
  else if (in.peer == host_)
    joinerHandle(p);
  else
    ++dropped_;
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
  if (!(role_ == Role::Host ? startHost(why) : startJoiner(o, why))) return false;
  tellOn(SessionEvent::Started, true);
  return true;
}

void NetSession::pause(bool on) {
  if (ended_ || role_ == Role::Watcher) return;
  Packet p = message(Type::Pause);
  p.who = role_ == Role::Host ? 0 : 1;
  p.on = on;
  if (role_ == Role::Host) {
    if (guest_) send(*guest_, Channel::Reliable, p);
  } else {
    send(host_, Channel::Reliable, p);
  }
  pump(0);
}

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
                roleName(role_), peerName_.c_str(), rtt_, delay_, loss);
  return line;
}

}  // namespace net
