// The watchers and a returning guest post the host's confirmed frames (unpaced while they catch
// up); the host's side of it is session_hosting.cpp.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "host/common/signals.h"
#include "host/net/net_session.h"
#include "host/net/session_timing.h"
#include "platform/message.h"

namespace net {

using automation::Event;

void NetSession::catchingUp(bool on) {
  catchingUp_ = on;
  sinceServed_ = 0;
  tellOn(SessionEvent::CatchingUp, on);
}

// A watcher, and a guest catching up, post the host's confirmed frames (waiting for each).
std::vector<Event> NetSession::exchangeConfirmed(uint32_t n, const std::vector<Event>& local) {
  for (const Event& e : local)
    if (e.kind == Event::Quit) {
      endSession(0, "this side left the session", EndReason::Left, n);
      return {};
    }
  if (!local.empty() && !droppedTold_) {
    droppedTold_ = true;
    device::tellf("%s: this side's input is not sent",
                  role_ == Role::Watcher ? "watching" : "catching up");
  }
  while (confirmed_.size() <= n) {
    if (ended_) return {};
    // As a guest's end is told (session_exchange.cpp): the host's End is the session over
    // (status 0); its connection gone without one is the host lost (kLostStatus).
    if (peerEnd_) {
      endSession(0, "the host ended the session", EndReason::Done, n);
      return {};
    }
    if (peerLeft_) {
      endSession(kLostStatus, "the connection to the host ended", EndReason::Lost, n);
      return {};
    }
    pump(confirmed_.size() > n ? 0 : 5);
    if (confirmed_.size() > n) break;
    if (stopSignalled()) return {};
    silence(n);
    if (whileWaiting && !whileWaiting()) {
      endSession(0, "the window was closed: this side leaves the session", EndReason::Left, n);
      return {};
    }
  }
  if (waiting_) tellOn(SessionEvent::Waiting, false);
  waiting_ = false;
  // Catching up (many confirmed frames held past this one, or a returning guest's frames before it
  // plays): a paced host runs them unpaced, the link is served every few frames meanwhile (pings
  // answered, the transport's own keep-alive), and a returning guest tells the host how far it is,
  // which holds the session for it.
  const bool behind = confirmed_.size() - n - 1 > timing::kCatchUpAhead ||
                      (role_ == Role::Guest && uint64_t{n} + 1 < playFrom_);
  if (behind != catchingUp_) catchingUp(behind);
  if (catchingUp_ && ++sinceServed_ >= timing::kServeEveryFrames) {
    sinceServed_ = 0;
    pump(0);
    if (role_ == Role::Guest && steadyMs() - lastProgress_ >= timing::kPingMs) {
      lastProgress_ = steadyMs();
      Packet c = message(Type::CatchUp);
      c.postedFrame = n;
      send(host_, Channel::Unreliable, c);
    }
  }
  // Catching up (more than a few confirmed frames ahead): a paced host does not wait for the
  // frame's end, so the catch-up runs as fast as the device does.
  if (confirmed_.size() > n + static_cast<uint64_t>(delay_) + 2 && fps_ > 0) {
    SessionEvent e;
    e.kind = SessionEvent::Waited;
    e.ms = -1000.0 / fps_;
    tell(e);
  }
  std::vector<Event> out = confirmed_[n];
  for (auto& e : out) e.frame = n;
  return out;
}

// A watcher presents a frame only once the host has (its confirmed input is here), so it ends on
// the host's last frame: the host's End follows every frame it posted. The frame is due when the
// one before came plus the time between the two frames' counters (a paced host waits that long:
// the game's own pauses), so only a frame later than that is "waiting for the other player".
void NetSession::presenting(uint64_t n, uint32_t tick) {
  if (role_ != Role::Watcher || ended_ || !session_) return;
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
