// The running session of the two players: each frame's input out and in, the waits, the
// checks, and how a session ends.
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

void NetSession::hostPlay(PeerId from, const Packet& p) {
  if (!guest_ || from != *guest_) {
    if (watchers_.count(from) && p.type == Type::End && from != kWatchers)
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
    peerEnd_ = p.frame;
    peerEndStatus_ = p.status;
    if (p.endReason == EndReason::OutOfSync)
      endSession(kOutOfSyncStatus, "out of sync at frame " + std::to_string(p.frame), EndReason::OutOfSync,
          p.frame);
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

void NetSession::sendInput() {
  if (!lock_) return;
  PeerId to = role_ == Role::Host ? (guest_ ? *guest_ : 0) : host_;
  if (role_ == Role::Host && !guest_) return;
  send(to, Channel::Unreliable, lock_->input(session_));
  lastSent_ = steadyMs();
}

void NetSession::silence(uint64_t n, uint64_t due) {
  const uint64_t now = steadyMs();
  const uint64_t quiet = now - lastHeard_;
  silent(n, quiet, due ? (now > due ? now - due : 0) : quiet);
}

// How long frame n has waited for the other player's input: since the frame began waiting, or
// its input last came, or the other player came back. Messages that bring none (pings, input
// already held, refused) do not count, so a peer that only keeps the link alive is a silent one.
// While the other player pauses, or while a returning guest catches up, its messages count: it
// is there and its frames come after.
void NetSession::stalled(uint64_t n) {
  const uint64_t now = steadyMs();
  if (lock_->peerHeld() != stallHeld_) {
    stallHeld_ = lock_->peerHeld();
    stallFrom_ = now;
    rejoinHold_ = false;
  }
  if (rejoinHold_ && now - stallFrom_ > rejoinHoldMs_) rejoinHold_ = false;
  if (peerPaused_ || rejoinHold_) {
    silent(n, now - lastHeard_, now - lastHeard_);
    if (peerPaused_) stallFrom_ = now;
    return;
  }
  silent(n, now - stallFrom_, now - stallFrom_);
}

void NetSession::silent(uint64_t n, uint64_t quiet, uint64_t late) {
  if (late >= timing::kWaitingMs && !waiting_) {
    waiting_ = true;
    device::tellf("waiting for the other player (frame %" PRIu64 ")", n);
    tellOn(SessionEvent::Waiting, true);
  }
  if (quiet >= static_cast<uint64_t>(timeoutMs_))
    endSession(kLostStatus,
        "the other side was lost (nothing for " + std::to_string(timeoutMs_ / 1000) +
            " s): the session ends",
        EndReason::Lost, static_cast<uint32_t>(n));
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

void NetSession::endSession(int status, const std::string& line, EndReason reason, uint32_t frame) {
  if (ended_) return;
  ended_ = true;
  std::string where;
  if (reason == EndReason::OutOfSync) {
    where = trace_.empty() && record_.empty()
                ? " (no --trace or --record here to compare)"
                : " (this side's" + (trace_.empty() ? "" : " trace: " + trace_) +
                      (record_.empty()
                           ? ""
                           : (trace_.empty() ? " " : ", ") + std::string("recording: ") + record_) +
                      ")";
  }
  device::tellf("%s%s", line.c_str(), where.c_str());
  Packet e = message(Type::End);
  e.endReason = reason;
  e.status = static_cast<uint8_t>(status);
  e.frame = frame;
  auto tell = [&](PeerId p) { send(p, Channel::Reliable, e); };
  if (role_ == Role::Host) {
    sendConfirmed();  // every posted frame before the End (the relay's log takes them in batches)
    if (guest_) tell(*guest_);
    for (auto& w : watchers_) tell(w.first);
  } else if (host_) {
    tell(host_);
  }
  std::vector<Incoming> ignored;
  t_->receive(&ignored, 0);  // sends what is queued
  stats();
  SessionEvent ended;
  ended.kind = SessionEvent::Ended;
  ended.status = status;
  ended.line = line + where;
  ended.reason = reason;
  ended.frame = frame;
  NetSession::tell(ended);
}

bool NetSession::stopSignalled() {
  const int sig = automation::pendingStopSignal();
  if (!sig) return false;
  SessionEvent e;
  e.kind = SessionEvent::Stopped;
  e.status = 128 + sig;
  tell(e);
  return true;
}

void NetSession::finish(int code) {
  if (ended_ || !session_) return;
  ended_ = true;
  stats();
  // What the other player still needs of this side's input goes first (within a bound), so it
  // reaches the frame this side ended at; a player that ended too (its End came) or went needs
  // nothing more: both then end within a round trip of each other.
  const uint64_t until = steadyMs() + timing::kDrainMs;
  auto gone = [&] { return peerLeft_ || peerEnd_ || (role_ == Role::Host && !guest_); };
  auto serve = [&] {
    std::vector<Incoming> in;
    t_->receive(&in, 10);
    for (const Incoming& i : in) handle(i);
  };
  if (lock_ && (role_ != Role::Host || guest_)) {
    while (!lock_->allAcknowledged() && steadyMs() < until && !gone()) {
      sendInput();
      serve();
    }
  }
  Packet e = message(Type::End);
  e.endReason = EndReason::Done;
  e.status = static_cast<uint8_t>(code);
  // What the other side can still play up to: the last frame this side's input was stamped for.
  e.frame = lock_ ? lock_->lastStamped() : 0;
  if (role_ == Role::Host) {
    sendConfirmed();
    if (guest_) send(*guest_, Channel::Reliable, e);
    for (auto& w : watchers_) send(w.first, Channel::Reliable, e);
    if (guest_) t_->disconnect(*guest_);
    for (auto& w : watchers_) t_->disconnect(w.first);
  } else if (host_) {
    send(host_, Channel::Reliable, e);
    t_->disconnect(host_);
    device::tellf("the session ended (status %d)", code);
  }
  // The End reaches the other player (it is acknowledged, or the other player ended or went):
  // a datagram lost on the way is sent again while this side is still here to do it.
  const PeerId told = role_ == Role::Host ? (guest_ ? *guest_ : 0) : host_;
  if (lock_ && (role_ != Role::Host || guest_))
    while (t_->backlog(told) > 0 && steadyMs() < until && !gone()) serve();
}

}  // namespace net
