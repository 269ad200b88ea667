// How a session waits for the other side and how it ends: "waiting for the other player" after
// half a second without what the frame needs, the end after --net-timeout; the session's own end
// (endSession: the line, the End to every peer, Ended told to the host), the run's (finish: the
// other side told, within a bound), and a stop signal while it waits (Stopped).
#include <cinttypes>
#include <cstdio>

#include "host/common/signals.h"
#include "host/net/net_session.h"
#include "host/net/session_timing.h"
#include "platform/message.h"

namespace net {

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

void NetSession::endSession(int status, const std::string& line, EndReason reason, uint32_t frame) {
  if (ended_) return;
  ended_ = true;
  // A player that leaves (its quit, its window closed) lets the other play on up to the frame
  // its End names, as a run that ends does (finish()): that input may have been lost on the way.
  if (reason == EndReason::Left) sendWhatThePeerLacks(steadyMs() + timing::kDrainMs);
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
  e.endFrame = frame;
  // Each peer told, then its connection ended: the transport sends what it still holds for it
  // first, the End among it (a relay client's rate bound may hold it: it goes within half a
  // second, before the run ends; the page's run ends without closing its socket).
  const std::vector<PeerId> told = prepareEnd();
  for (PeerId p : told) send(p, Channel::Reliable, e);
  for (PeerId p : told) endConnection(p);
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

void NetSession::sendWhatThePeerLacks(uint64_t until) {
  if (!lock_ || !otherPlayer()) return;
  auto gone = [&] { return peerLeft_ || peerEnd_ || !otherPlayer(); };
  while (!lock_->allAcknowledged() && steadyMs() < until && !gone()) {
    sendInput();
    std::vector<Incoming> in;
    t_->receive(&in, 10);
    for (const Incoming& i : in) handle(i);
  }
}

void NetSession::finish(int code) {
  if (ended_ || !session_) return;
  ended_ = true;
  stats();
  // What the other player still needs of this side's input goes first (within a bound), so it
  // reaches the frame this side ended at; a player that ended too (its End came) or went needs
  // nothing more: both then end within a round trip of each other.
  const uint64_t until = steadyMs() + timing::kDrainMs;
  auto gone = [&] { return peerLeft_ || peerEnd_ || !otherPlayer(); };
  auto serve = [&] {
    std::vector<Incoming> in;
    t_->receive(&in, 10);
    for (const Incoming& i : in) handle(i);
  };
  sendWhatThePeerLacks(until);
  Packet e = message(Type::End);
  e.endReason = EndReason::Done;
  e.status = static_cast<uint8_t>(code);
  // What the other side can still play up to: the last frame this side's input was stamped for.
  e.endFrame = lock_ ? lock_->lastStamped() : 0;
  const std::vector<PeerId> told = prepareEnd();
  for (PeerId p : told) send(p, Channel::Reliable, e);
  for (PeerId p : told) endConnection(p);
  toldTheEnd(code);
  // The End reaches the other player (it is acknowledged, or the other player ended or went):
  // a datagram lost on the way is sent again while this side is still here to do it.
  const std::optional<PeerId> other = otherPlayer();
  if (lock_ && other)
    while (backlogOf(*other) > 0 && steadyMs() < until && !gone()) serve();
}

}  // namespace net
