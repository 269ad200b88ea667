// The running session of the two players, the host's and the guest's alike: each frame's input
// out and in (offer and poll, and the wait around them), and the checks. The waits' rules and the
// ends are session_ending.cpp.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "host/common/signals.h"
#include "host/net/net_session.h"
#include "host/net/session_timing.h"
#include "platform/device.h"
#include "platform/message.h"

namespace net {

using automation::Event;

void NetSession::sendInput() {
  const std::optional<PeerId> to = otherPlayer();
  if (!lock_ || !to) return;
  send(*to, Channel::Unreliable, lock_->input(session_));
  lastSent_ = steadyMs();
}

// The players offer their input and wait here until the frame's whole input is in (poll() says
// "not yet" until then).
std::vector<Event> NetSession::exchangePlayers(uint32_t n, std::vector<Event> local) {
  if (!offer(n, std::move(local))) return {};
  while (true) {
    if (auto out = poll(n)) return *out;
    if (stopSignalled()) return {};
    pump(5);
    if (steadyMs() - lastSent_ >= timing::kResendMs) sendInput();
    if (ended_) return {};
    stalled(n);
    if (whileWaiting && !whileWaiting()) {
      endSession(0, "the window was closed: this side leaves the session", EndReason::Left, n);
      return {};
    }
  }
}

void NetSession::check(uint64_t n, uint32_t tick, uint32_t crc) {
  if (n && n <= UINT32_MAX) check_ = Check{static_cast<uint32_t>(n), tick, crc};
}

bool NetSession::offer(uint32_t n, std::vector<Event> local) {
  startsFrame();
  // This side's input for n + D: the guest's is its four buttons only.
  std::vector<Event> mine;
  bool droppedSome = false;
  // The guest's quit (its window's close button) is not the device's: the guest leaves.
  if (quitLeaves())
    for (const Event& e : local)
      if (e.kind == Event::Quit) {
        endSession(0, "this side left the session", EndReason::Left, lock_->lastStamped());
        return false;
      }
  for (Event e : local) {
    // What the messages cannot carry is left out here, where it was made, so both sides post
    // the same (the other side would refuse the message that held it, and every one after it).
    if (!carried(e)) {
      if (!uncarriedTold_)
        device::tellf("%s: a session cannot carry this event; it is left out on both sides",
                      automation::formatEvent(e).c_str());
      uncarriedTold_ = true;
      continue;
    }
    if (!sendable(&e)) {
      droppedSome = true;
      continue;
    }
    mine.push_back(e);
  }
  if (droppedSome && !droppedTold_) {
    droppedTold_ = true;
    device::tellf(
        "the guest sends its four buttons only (arrows, W S A D, its pad): "
        "its taps and other input are not sent");
  }
  lock_->addLocal(n, std::move(mine));
  // The frame's check goes with its input (a frame before this side plays, a returning guest's
  // catch-up, has none to give: it is not compared).
  if (check_ && check_->frame == n) lock_->addCheck(n, check_->tick, check_->crc);
  check_.reset();
  sendInput();
  pump(0);
  ++frames_;
  const uint64_t waitFrom = steadyMs();
  waitFrom_ = waitFrom;
  if (!lock_->ready(n)) ++stalled_;
  if (waitFrom > stallFrom_) stallFrom_ = waitFrom;
  stallHeld_ = lock_->peerHeld();
  return true;
}

std::optional<std::vector<Event>> NetSession::poll(uint32_t n) {
  // Not in yet: how the other side ended, if it did; else "not yet". Out of sync is an answer.
  if (!lock_->ready(n)) {
    if (ended_) return std::vector<Event>{};
    if (!lock_->outOfSync()) {
      if (peerEnd_ && n > *peerEnd_) {
        endSession(0, otherEndedLine(), EndReason::Done, n - 1);
        return std::vector<Event>{};
      }
      if (peerLeft_) {
        endSession(kLostStatus, "the connection to the host ended", EndReason::Lost, n);
        return std::vector<Event>{};
      }
      return std::nullopt;
    }
  }
  const uint64_t waited = steadyMs() - waitFrom_;
  if (waited) {
    SessionEvent e;
    e.kind = SessionEvent::Waited;
    e.ms = static_cast<double>(waited);
    tell(e);
  }
  stallMs_ += waited;
  if (waited > longestMs_) longestMs_ = waited;
  if (auto bad = lock_->outOfSync()) {
    endSession(kOutOfSyncStatus, "out of sync at frame " + std::to_string(*bad),
               EndReason::OutOfSync, *bad);
    return std::vector<Event>{};
  }
  if (waiting_) {
    waiting_ = false;
    device::tellf("the other player is here again");
    tellOn(SessionEvent::Waiting, false);
  }
  std::vector<Event> out = lock_->takeMerged(n);
  posted(out);
  return out;
}

}  // namespace net
