// The running session of the two players: each frame's input out and in (offer and poll, and the
// wait around them), and the checks. The waits' rules and the ends are session_ending.cpp.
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

namespace {

// The guest's own keys become the device's four application buttons: its arrows (and W/S/A/D and
// its pad's, which its host already turns into them) drive buttons 1 to 4.
bool toGuestButton(Event* e) {
  if (e->kind != Event::KeyDown && e->kind != Event::KeyUp && e->kind != Event::KeyPress)
    return false;
  switch (e->code) {
    case device::kKeyUp:
      e->code = device::kButton1;
      return true;
    case device::kKeyDown:
      e->code = device::kButton2;
      return true;
    case device::kKeyLeft:
      e->code = device::kButton3;
      return true;
    case device::kKeyRight:
      e->code = device::kButton4;
      return true;
    default:
      return e->code >= device::kButton1 && e->code <= device::kButton4;
  }
}

}  // namespace

void NetSession::sendInput() {
  if (!lock_) return;
  PeerId to = role_ == Role::Host ? (guest_ ? *guest_ : 0) : host_;
  if (role_ == Role::Host && !guest_) return;
  send(to, Channel::Unreliable, lock_->input(session_));
  lastSent_ = steadyMs();
}

// A watcher, and a guest catching up, post the host's confirmed frames; the players offer their
// input and wait here until the frame's whole input is in (poll() says "not yet" until then).
std::vector<Event> NetSession::exchange(uint64_t n64, uint32_t tick, uint32_t crc,
                                        std::vector<Event> local) {
  const uint32_t n = static_cast<uint32_t>(n64);
  if (ended_) return {};
  if (role_ == Role::Watcher || (role_ == Role::Guest && n < playFrom_))
    return exchangeConfirmed(n, local);
  if (!offer(n, tick, crc, std::move(local))) return {};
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

bool NetSession::offer(uint32_t n, uint32_t tick, uint32_t crc, std::vector<Event> local) {
  if (catchingUp_) catchingUp(false);
  // This side's input for n + D: the guest's is its four buttons only.
  std::vector<Event> mine;
  bool droppedSome = false;
  // The guest's quit (its window's close button) is not the device's: the guest leaves.
  if (role_ == Role::Guest)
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
    if (role_ == Role::Guest && !toGuestButton(&e)) {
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
  if (n) lock_->addCheck(n, tick, crc);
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
        endSession(0,
                   role_ == Role::Host ? "the other player left the session"
                                       : "the host ended the session",
                   EndReason::Done, n - 1);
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
  if (role_ == Role::Host) {
    history_.push_back(out);
    sendConfirmed(false);
  }
  return out;
}

}  // namespace net
