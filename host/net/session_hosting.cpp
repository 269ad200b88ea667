// The host's side of a running session: its guest's messages (input, a returning guest's catch-up
// reports, pauses, its End), and every confirmed frame sent in order to the watchers and to a
// returning guest.
#include "host/net/net_session.h"
#include "host/net/session_timing.h"

namespace net {

void NetSession::hostPlay(PeerId from, const Packet& p) {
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

void NetSession::sendConfirmed(bool all) {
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
bool NetSession::guestProgress(const Packet& p) {
  if (!guestCatchUp_ || p.postedFrame >= guestCatchUp_ ||
      (guestReached_ && p.postedFrame <= *guestReached_))
    return false;
  guestReached_ = p.postedFrame;
  return true;
}

}  // namespace net
