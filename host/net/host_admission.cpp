// The host's side of the handshake (host_session.h): who may join (versions, the password's
// proof, the device's files), the round trip and D, the Welcome; a second player refused, a
// returning guest let in.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "host/common/recording.h"
#include "host/common/signals.h"
#include "host/net/host_session.h"
#include "host/net/proof.h"
#include "host/net/session_timing.h"
#include "platform/message.h"

namespace net {

using automation::Event;

namespace {
const char* const kSeatKept =
    "this session's guest seat is kept for its player, who left and may come back";
}  // namespace

void HostSession::refuse(PeerId peer, const std::string& why) {
  Packet p;
  p.type = Type::Refuse;
  p.reason = why;
  send(peer, Channel::Reliable, p);
  endConnection(peer);
  pending_.erase(peer);
  device::tellf("refused %s: %s", nameOf(peer).c_str(), why.c_str());
}

// Handshakes that stopped half-way give their place back.
void HostSession::expireHandshakes() {
  const uint64_t now = steadyMs();
  std::vector<PeerId> late;
  for (const auto& [peer, st] : pending_)
    if (st.stage != Pending::Measuring && st.stage != Pending::Queued &&
        now - st.since > timing::kHandshakeMs)
      late.push_back(peer);
  for (PeerId peer : late)
    refuse(peer, "the handshake took too long (over " +
                     std::to_string(timing::kHandshakeMs / 1000) + " s a step)");
}

// A Welcome for the peer: the run's settings and how many confirmed frames it catches up with.
uint32_t HostSession::welcome(PeerId peer, SessionRole role) {
  Packet w = message(Type::Welcome);
  w.role = toWire(role);
  w.fps = static_cast<uint16_t>(fps_);
  w.profile = profile_;
  w.delay = static_cast<uint8_t>(delay_);
  w.catchUpFrames = static_cast<uint32_t>(history_.size());
  if (role == SessionRole::Guest) w.seat = seat_;
  send(peer, Channel::Reliable, w);
  pending_.erase(peer);
  return w.catchUpFrames;
}

void HostSession::takeJoiners(const Incoming& in, const Packet& p) {
  const PeerId from = in.peer;
  if (p.type == Type::Ping) {  // anyone connected is answered (a round trip is no secret)
    answerPing(from, p);
    return;
  }
  if (p.type == Type::Pong) {
    if (p.session != session_) {
      ++dropped_;
      return;
    }
    if (isOtherPlayer(from)) takePong(p);  // a watcher's: its link is alive, nothing more
    return;
  }
  auto pend = pending_.find(from);
  if (pend != pending_.end()) {
    Pending& st = pend->second;
    if (st.stage == Pending::AwaitHello && p.type == Type::Hello) {
      automation::RecordingHeader h;
      if (p.program != ZYRN_VERSION)
        return refuse(from, "program version: the host's " + std::string(ZYRN_VERSION) +
                                ", yours " + p.program);
      if (p.format != h.format || p.clock != h.clock)
        return refuse(from, "recording format " + std::to_string(h.format) + " clock=" + h.clock +
                                " at the host, yours " + std::to_string(p.format) +
                                " clock=" + p.clock);
      st.role = fromWire(p.role);
      st.stage = Pending::AwaitAnswer;
      st.since = steadyMs();
      randomBytes(st.nonce.data(), st.nonce.size());
      Packet c = message(Type::Challenge);
      c.nonce = st.nonce;
      c.password = !password_.empty();
      send(from, Channel::Reliable, c);
      return;
    }
    if (st.stage == Pending::AwaitAnswer && p.type == Type::Answer && p.session == session_) {
      if (!password_.empty() && !sameProof(p.proof, passwordProof(password_, st.nonce, session_)))
        return refuse(from, "wrong password");
      st.seatProof = p.seatProof;
      // (Checked before the files go, and again after.)
      bool guestHere = guest_ && steadyMs() - lastHeard_ <= timing::kWaitingMs;
      if (st.role == SessionRole::Guest && lock_ && guestHere)
        return refuse(from, "this session already has its two players");
      if (st.role == SessionRole::Guest && lock_ && !holdsSeat(st)) return refuse(from, kSeatKept);
      // The device's files go first: the joiner asks for those it lacks (Want), then is admitted.
      st.stage = Pending::AwaitWant;
      st.since = steadyMs();
      for (const Packet& m : manifestPages(shared_.files, session_))
        send(from, Channel::Reliable, m);
      return;
    }
    if (st.stage == Pending::AwaitWant && p.type == Type::Want && p.session == session_) {
      for (uint16_t i : p.wanted)
        if (i >= shared_.files.size())
          return refuse(from, "device files: asked for one the host does not list");
      if (p.wanted.empty()) return admit(from, st);
      device::tellf("%s gets %zu of the %zu device files from this side", nameOf(from).c_str(),
                    p.wanted.size(), shared_.files.size());
      return queueFiles(from, st, p.wanted);  // admitted once they came
    }
    if (p.type == Type::Refuse) {  // the joiner cannot play with this side's files (or else)
      device::tellf("%s refused: %s", nameOf(from).c_str(),
                    automation::excerpt(p.reason, 200).c_str());
      pending_.erase(from);
      endConnection(from);
      return;
    }
    ++dropped_;
    return;
  }
  if (p.session != session_) {
    ++dropped_;
    return;
  }
  takeGuest(from, p);
}

// Whether a joiner's Answer proved the guest seat's secret (compared in constant time).
bool HostSession::holdsSeat(const Pending& st) const {
  return sameProof(st.seatProof, seatProof(seat_, st.nonce, session_));
}

// A joiner that proved itself and has the device's files: a watcher, the player, or the player
// coming back.
void HostSession::admit(PeerId from, Pending& st) {
  if (st.role == SessionRole::Watcher) {
    welcome(from, SessionRole::Watcher);
    watchers_[from] = 0;  // every confirmed frame from the first
    device::tellf("%s is watching", nameOf(from).c_str());
    sendConfirmed();
    return;
  }
  // A second player while the first is here is refused; one while the guest is silent (or
  // gone) is the guest coming back.
  bool silent = !guest_ || steadyMs() - lastHeard_ > timing::kWaitingMs;
  if (lock_ && !silent) return refuse(from, "this session already has its two players");
  // The seat of a guest that left is kept for it (it may come back until the session ends by
  // --net-timeout): another player with the code or the address is refused, whoever it is.
  // Chosen over asking the host: the host is playing, and a refusal with its reason is what both
  // players can read.
  if (lock_ && !holdsSeat(st)) return refuse(from, kSeatKept);
  if (!lock_) {
    st.stage = Pending::Measuring;  // start() measures, then welcomes it
    return;
  }
  if (guest_ && *guest_ != from) endConnection(*guest_);
  guest_ = from;
  peerName_ = nameOf(from);
  const uint32_t logged = st.logged;
  uint32_t m = welcome(from, SessionRole::Guest);
  lock_->rejoin(m - 1);
  guestCatchUp_ = m;  // its reports of the frames it posts hold the session until it plays
  guestReached_.reset();
  // Its catch-up goes as to a watcher, then it plays; through a relay the room's log gave it the
  // first frames already.
  watchers_[from] = logged;
  sendConfirmed();
  watchers_.erase(from);
  lastHeard_ = steadyMs();
  // Its frames come once it caught up: until then its messages keep the session, for the time
  // a catch-up at 30 frames a second would take at most, and --net-timeout more.
  stallFrom_ = lastHeard_;
  stallHeld_ = lock_->peerHeld();
  rejoinHold_ = true;
  peerPaused_ = false;
  rejoinHoldMs_ = static_cast<uint64_t>(timeoutMs_) + uint64_t{m} * 1000 / 30;
  device::tellf(
      "the other player is back (%s); it catches up with %" PRIu32 " frames%s", peerName_.c_str(),
      m, logged ? (" (" + std::to_string(logged) + " of them from the relay's log)").c_str() : "");
  return;
}

// The host: waits (without an end) for a player that proved itself and has the device's files,
// measures the round trip and welcomes it.
bool HostSession::begin(automation::Options*, std::string* why) {
  if (!ownFolder_.empty() && !listDeviceFiles(ownFolder_, &shared_, why)) return false;
  while (!session_) randomBytes(reinterpret_cast<uint8_t*>(&session_), sizeof session_);
  // Wait (without an end) until a player has proved itself, then measure the round trip.
  PeerId player = 0;
  auto measuring = [&] {
    for (auto& [peer, st] : pending_)
      if (st.stage == Pending::Measuring) {
        player = peer;
        return true;
      }
    return false;
  };
  if (!waitFor(measuring, 0, why)) return false;
  // The seat's secret, for this session's player only (a watcher's Welcome has zeros).
  if (!randomBytes(seat_.data(), seat_.size())) {
    *why = "the system gave no random bytes";
    return false;
  }
  guest_ = player;
  peerName_ = nameOf(player);
  if (fixedDelay_) {
    delay_ = fixedDelay_;
    samples_.clear();
  } else {
    samples_.clear();
    unanswered_.clear();
    answered_ = lost_ = 0;
    for (int i = 0; i < timing::kPings; ++i) {
      ping(player);
      uint64_t next = steadyMs() + timing::kPingGapMs;
      waitFor([&] { return steadyMs() >= next; }, timing::kPingGapMs + 5, why);
    }
    // The last answers: up to a second more (a round trip over that would give D 8 anyway).
    waitFor([&] { return unanswered_.empty(); }, timing::kPingLostMs, why);
    // Those still unanswered are lost (a second passed), and only the player's count.
    lost_ += unanswered_.size();
    unanswered_.clear();
    const uint64_t counted = answered_ + lost_;
    double loss = counted ? static_cast<double>(lost_) / static_cast<double>(counted) : 0;
    delay_ = chooseDelay(samples_, loss, fps_);
  }
  welcome(player, SessionRole::Guest);
  // The guest starts when the Welcome reaches it, half a round trip from now: starting then too
  // keeps the two first frames together (else the guest's input is late by that much on every
  // frame of a paced run).
  const uint64_t together = steadyMs() + static_cast<uint64_t>(rtt_ / 2);
  std::string ignored;
  waitFor([&] { return steadyMs() >= together; }, static_cast<uint64_t>(rtt_ / 2) + 1, &ignored);
  lock_ = std::make_unique<Lockstep>(Lockstep::Side::Host, delay_);
  // Others that proved themselves as players meanwhile: the session has its two.
  std::vector<PeerId> late;
  for (auto& [peer, st] : pending_)
    if (st.stage == Pending::Measuring) late.push_back(peer);
  for (PeerId peer : late) refuse(peer, "this session already has its two players");
  lastHeard_ = steadyMs();
  if (readsOnly_) {
    // A relay's watchers, now and later: the settings, then every confirmed frame, in the room's
    // log.
    welcome(*readsOnly_, SessionRole::Watcher);
    watchers_[*readsOnly_] = 0;
  }
  device::tellf("%s joined; round trip %.0f ms, input delay %d frame%s", peerName_.c_str(), rtt_,
                delay_, delay_ == 1 ? "" : "s");
  return true;
}

}  // namespace net
