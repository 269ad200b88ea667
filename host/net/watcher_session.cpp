// The watcher's own part of a session (joiner_session.h): it posts the host's confirmed frames
// and presents a frame only once the host did; through a relay it makes no handshake.
#include "host/net/joiner_session.h"

namespace net {

using automation::Event;

std::vector<Event> WatcherSession::exchange(uint64_t n, std::vector<Event> local) {
  if (ended_) return {};
  return exchangeConfirmed(static_cast<uint32_t>(n), local);
}

// Through a relay a watcher makes no handshake: the room's code let it in, and the host's Welcome
// for the watchers is the first message of the room's log (it is then taken as any Welcome).
bool WatcherSession::readLog(const Packet& p) {
  if (p.type == Type::Welcome && p.role == net::Role::Watcher) session_ = p.session;
  return false;
}

// Through a relay no files come to it (the room's log is its session): it plays on its own.
void WatcherSession::beforeHello() {
  if (hostFromLog_) copy_->takeNothing();
}

// A watcher presents a frame only once the host has (its confirmed input is here), so it ends on
// the host's last frame: the host's End follows every frame it posted. The frame is due when the
// one before came plus the time between the two frames' counters (a paced host waits that long:
// the game's own pauses), so only a frame later than that is "waiting for the other player".
void WatcherSession::presenting(uint64_t n, uint32_t tick) {
  if (ended_ || !session_) return;
  const uint64_t due =
      confirmedAt_ && n ? confirmedAt_ + (tick > lastTick_ ? tick - lastTick_ : 0) : 0;
  while (confirmed_.size() <= n) {
    if (ended_) return;
    // Told as exchangeConfirmed tells it: the host's End, or its connection gone without one.
    if (peerEnd_) {
      endSession(0, "the host ended the session", EndReason::Done, static_cast<uint32_t>(n));
      return;
    }
    if (peerLeft_) {
      endSession(kLostStatus, "the connection to the host ended", EndReason::Lost,
                 static_cast<uint32_t>(n));
      return;
    }
    pump(5);
    if (confirmed_.size() > n) break;
    if (stopSignalled()) return;
    // Through a relay the frames come four at a time: the next batch is due up to 4 frames later.
    silence(n, due ? due + (hostFromLog_ && fps_ > 0 ? 4000u / fps_ : 0) : 0);
    if (whileWaiting && !whileWaiting()) {
      endSession(0, "the window was closed: this side leaves the session", EndReason::Left,
                 static_cast<uint32_t>(n));
      return;
    }
  }
  if (waiting_) tellOn(SessionEvent::Waiting, false);
  waiting_ = false;
  lastTick_ = tick;
}

}  // namespace net
