// The host's side of a running session (host_session.h): its link's events, its guest's messages
// (input, a returning guest's catch-up reports, pauses, its End), every confirmed frame sent in
// order to the watchers and to a returning guest, and the host's own end.
#include "host/net/host_session.h"
#include "host/net/session_timing.h"

namespace net {

HostSession::HostSession(const automation::Options& o, Transport* transport)
    : NetSession(o, transport), fixedDelay_(o.net.inputDelay) {}

std::vector<automation::Event> HostSession::exchange(uint64_t n,
                                                     std::vector<automation::Event> local) {
  if (ended_) return {};
  return exchangePlayers(static_cast<uint32_t>(n), std::move(local));
}

void HostSession::connected(const Incoming& in) {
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
}

void HostSession::disconnected(PeerId peer) {
  if (readsOnly(peer)) readsOnly_.reset();
  pending_.erase(peer);
  watchers_.erase(peer);
  // The guest's connection ended without an End: it may still come back (silence decides).
  if (guest_ && *guest_ == peer) guest_.reset();
}

void HostSession::received(const Incoming& in, ParseResult r, const Packet& p) {
  if (r == ParseResult::WrongVersion && p.type == Type::Hello && pending_.count(in.peer)) {
    refuse(in.peer, "protocol version: the host's " + std::to_string(kProtocol) + ", yours " +
                        std::to_string(p.version));
    return;
  }
  if (r != ParseResult::Ok) {
    ++dropped_;
    return;
  }
  takeJoiners(in, p);
}

void HostSession::served() {
  expireHandshakes();
  serveFiles();
}

void HostSession::pingPeers() {
  if (guest_) ping(*guest_);
  for (auto& w : watchers_)
    if (!readsOnly(w.first)) ping(w.first);  // a reads-only peer answers nothing
}

// Every posted frame goes to the watchers (the relay's log takes them in batches) and the End
// after it: to the guest, then every watcher.
std::vector<PeerId> HostSession::prepareEnd() {
  sendConfirmed();
  std::vector<PeerId> told;
  if (guest_) told.push_back(*guest_);
  for (auto& w : watchers_) told.push_back(w.first);
  return told;
}

void HostSession::posted(const std::vector<automation::Event>& input) {
  history_.push_back(input);
  sendConfirmed(false);
}

void HostSession::takeGuest(PeerId from, const Packet& p) {
  if (!guest_ || from != *guest_) {
    if (watchers_.count(from) && p.type == Type::End && !readsOnly(from))
      watchers_.erase(from);
    else
      ++dropped_;
    return;
  }
  // A returning guest that is still catching up sends no input yet, only how far it is.
  if (p.type == Type::CatchUp) {
    if (guestProgress(p))
      lastHeard_ = steadyMs();
    else
      ++dropped_;
    return;
  }
  if (p.type == Type::Input) {
    // A message refused is not heard: a guest whose input is all refused is a silent one.
    if (lock_ && !lock_->take(p)) {
      ++dropped_;
      return;
    }
    guestCatchUp_ = 0;  // it plays: caught up
    lastHeard_ = steadyMs();
    return;
  }
  lastHeard_ = steadyMs();
  if (p.type == Type::End) {
    peerEnd_ = p.endFrame;
    peerEndStatus_ = p.status;
    if (p.endReason == EndReason::OutOfSync)
      endSession(kOutOfSyncStatus, "out of sync at frame " + std::to_string(p.endFrame),
                 EndReason::OutOfSync, p.endFrame);
  } else if (p.type == Type::Pause) {
    peerPaused_ = p.on;
    SessionEvent e;
    e.kind = SessionEvent::PeerPaused;
    e.who = "THE GUEST";
    e.on = p.on;
    tell(e);
  } else {
    ++dropped_;
  }
}

void HostSession::sendConfirmed(bool all) {
  for (auto& [peer, next] : watchers_) {
    // The relay's log takes the frames four at a time while the match goes on (a relay bounds the
    // messages a second; a watcher is 4 frames behind at most), everything at an end.
    if (!all && readsOnly(peer) && history_.size() - next < 4) continue;
    while (next < history_.size()) {
      Packet c = message(Type::Confirmed);
      for (uint32_t f = next; f < history_.size() && c.confirmedInput.size() < 4096; ++f)
        c.confirmedInput.push_back({f, history_[f]});
      size_t taken = 0;
      std::vector<uint8_t> bytes = encode(c, &taken);
      if (taken == 0) break;
      transmit(peer, Channel::Reliable, std::move(bytes));
      next += static_cast<uint32_t>(taken);
    }
  }
}

// The host: a returning guest's report of the confirmed frame it has posted. Only a frame further
// on than the last one and within its catch-up counts (a peer cannot hold the session with reports
// for ever: there are at most as many as the frames it catches up with).
bool HostSession::guestProgress(const Packet& p) {
  if (!guestCatchUp_ || p.postedFrame >= guestCatchUp_ ||
      (guestReached_ && p.postedFrame <= *guestReached_))
    return false;
  guestReached_ = p.postedFrame;
  return true;
}

}  // namespace net
