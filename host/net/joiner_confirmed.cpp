// The watchers and a returning guest post the host's confirmed frames (unpaced while they catch
// up); the host's side of it is host_playing.cpp.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "host/common/signals.h"
#include "host/net/joiner_session.h"
#include "host/net/session_timing.h"
#include "platform/message.h"

namespace net {

using automation::Event;

void JoinerSession::silence(uint64_t n, uint64_t due) {
  const uint64_t now = steadyMs();
  const uint64_t quiet = now - lastHeard_;
  silent(n, quiet, due ? (now > due ? now - due : 0) : quiet);
}

void JoinerSession::catchingUp(bool on) {
  catchingUp_ = on;
  sinceServed_ = 0;
  tellOn(SessionEvent::CatchingUp, on);
}

// A watcher, and a guest catching up, post the host's confirmed frames (waiting for each).
std::vector<Event> JoinerSession::exchangeConfirmed(uint32_t n, const std::vector<Event>& local) {
  for (const Event& e : local)
    if (e.kind == Event::Quit) {
      endSession(0, "this side left the session", EndReason::Left, n);
      return {};
    }
  if (!local.empty() && !droppedTold_) {
    droppedTold_ = true;
    device::tellf("%s: this side's input is not sent", postingWord());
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
  const bool behind = confirmed_.size() - n - 1 > timing::kCatchUpAhead || beforeItsPlay(n);
  if (behind != catchingUp_) catchingUp(behind);
  if (catchingUp_ && ++sinceServed_ >= timing::kServeEveryFrames) {
    sinceServed_ = 0;
    pump(0);
    reached(n);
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

}  // namespace net
