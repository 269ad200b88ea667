// One side of a network session.
#include "host/net/net_session.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/common/recording.h"
#include "host/common/signals.h"
#include "host/net/proof.h"
#include "host/net/relay_transport.h"
#include "platform/crt.h"
#include "platform/device.h"

namespace net {

using automation::Event;

uint64_t steadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

// Half a second without a message from the other player: "waiting for the other player".
constexpr uint64_t kWaitingMs = 500;
// While a frame waits, this side's input goes again this often (it is also the keep-alive).
constexpr uint64_t kResendMs = 20;
constexpr uint64_t kPingMs = 250;
constexpr int kPings = 10;  // measured before the first frame
constexpr uint64_t kPingGapMs = 20;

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

std::string roleName(NetSession::Role r) {
  return r == NetSession::Role::Host ? "host" : r == NetSession::Role::Guest ? "guest" : "watcher";
}

}  // namespace

NetSession::NetSession(const automation::Options& o, Transport* transport)
    : role_(o.net.mode == automation::NetOptions::Mode::Host    ? Role::Host
            : o.net.mode == automation::NetOptions::Mode::Watch ? Role::Watcher
                                                                : Role::Guest),
      t_(transport),
      password_(o.net.password),
      fixedDelay_(o.net.inputDelay),
      timeoutMs_(o.net.timeoutMs),
      fps_(o.fps),
      profile_(static_cast<uint8_t>(o.profile)),
      trace_(o.tracePath),
      record_(o.recordPath) {}

NetSession::~NetSession() = default;

void NetSession::setOutputs(std::string trace, std::string record) {
  trace_ = std::move(trace);
  record_ = std::move(record);
}

void NetSession::send(PeerId peer, Channel c, const Packet& p) {
  std::vector<uint8_t> bytes = encode(p);
  bytesOut_ += bytes.size();
  t_->send(peer, c, bytes);
}

void NetSession::stats() const {
  const char* on = std::getenv("ZYRN_NET_STATS");
  if (!on || std::string(on) != "1") return;
  std::fprintf(
      stderr,
      "zyrn: net stats: %s; frames %" PRIu64 " stalled %" PRIu64 " stall_ms %" PRIu64
      " longest_ms %" PRIu64 " bytes_out %" PRIu64 " bytes_in %" PRIu64 " dropped %" PRIu64 "\n",
      describe().c_str(), frames_, stalled_, stallMs_, longestMs_, bytesOut_, bytesIn_, dropped_);
}

void NetSession::refuse(PeerId peer, const std::string& why) {
  Packet p;
  p.type = Type::Refuse;
  p.reason = why;
  send(peer, Channel::Reliable, p);
  t_->disconnect(peer);
  pending_.erase(peer);
  std::fprintf(stderr, "zyrn: refused %s: %s\n", t_->name(peer).c_str(), why.c_str());
}

void NetSession::ping(PeerId peer) {
  Packet p;
  p.type = Type::Ping;
  p.session = session_;
  p.seq = ++pingSeq_;
  p.sentMs = static_cast<uint32_t>(steadyMs());
  ++pingsSent_;
  send(peer, Channel::Unreliable, p);
}

void NetSession::pump(int waitMs) {
  std::vector<Incoming> in;
  t_->receive(&in, waitMs);
  for (const Incoming& i : in) handle(i);
  uint64_t now = steadyMs();
  if (now - lastPing_ >= kPingMs && session_) {
    lastPing_ = now;
    if (role_ == Role::Host) {
      if (guest_) ping(*guest_);
      for (auto& w : watchers_)
        if (w.first != kWatchers) ping(w.first);  // the relay's watchers answer nothing
    } else if (role_ == Role::Guest && lock_) {
      ping(host_);
    }
  }
}

void NetSession::handle(const Incoming& in) {
  if (in.kind == Incoming::Connected) {
    if (role_ == Role::Host) {
      pending_[in.peer] = Pending{};
      // A guest coming into a relay room was given the room's log up to here.
      auto w = watchers_.find(kWatchers);
      if (w != watchers_.end()) pending_[in.peer].logged = w->second;
    }
    return;
  }
  if (in.kind == Incoming::Disconnected) {
    if (role_ == Role::Host) {
      pending_.erase(in.peer);
      watchers_.erase(in.peer);
      // The guest's connection ended without an End: it may still come back (silence decides).
      if (guest_ && *guest_ == in.peer) guest_.reset();
    } else if (in.peer == host_ && !peerEnd_) {
      peerLeft_ = true;
    }
    return;
  }
  bytesIn_ += in.bytes.size();
  Packet p;
  ParseResult r = parse(in.bytes.data(), in.bytes.size(), &p);
  if (r == ParseResult::WrongVersion && role_ == Role::Host && p.type == Type::Hello &&
      pending_.count(in.peer)) {
    refuse(in.peer, "protocol version: the host's " + std::to_string(kProtocol) + ", yours " +
                        std::to_string(p.version));
    return;
  }
  if (r != ParseResult::Ok) {
    ++dropped_;
    return;
  }
  if (role_ == Role::Host)
    hostHandle(in, p);
  else if (in.peer == host_)
    joinerHandle(p);
  else
    ++dropped_;
}

// A Welcome for the peer: the run's settings and how many confirmed frames it catches up with.
uint32_t NetSession::welcome(PeerId peer, net::Role role) {
  Packet w;
  w.type = Type::Welcome;
  w.session = session_;
  w.role = role;
  w.fps = static_cast<uint16_t>(fps_);
  w.profile = profile_;
  w.delay = static_cast<uint8_t>(delay_);
  w.frame = static_cast<uint32_t>(history_.size());
  send(peer, Channel::Reliable, w);
  pending_.erase(peer);
  return w.frame;
}

void NetSession::hostHandle(const Incoming& in, const Packet& p) {
  const PeerId from = in.peer;
  if (p.type == Type::Ping) {  // anyone connected is answered (a round trip is no secret)
    Packet q = p;
    q.type = Type::Pong;
    send(from, Channel::Unreliable, q);
    return;
  }
  if (p.type == Type::Pong) {
    if (p.session != session_) {
      ++dropped_;
      return;
    }
    ++pongs_;
    double r = static_cast<double>(static_cast<uint32_t>(steadyMs()) - p.sentMs);
    if (r >= 0 && r < 60000) {
      rtt_ = rtt_ == 0 ? r : rtt_ * 0.875 + r * 0.125;
      if (samples_.size() < 64) samples_.push_back(r);
    }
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
      st.role = p.role;
      st.stage = Pending::AwaitAnswer;
      randomBytes(st.nonce.data(), st.nonce.size());
      Packet c;
      c.type = Type::Challenge;
      c.session = session_;
      c.nonce = st.nonce;
      c.password = !password_.empty();
      send(from, Channel::Reliable, c);
      return;
    }
    if (st.stage == Pending::AwaitAnswer && p.type == Type::Answer && p.session == session_) {
      if (!password_.empty() && !sameProof(p.proof, passwordProof(password_, st.nonce, session_)))
        return refuse(from, "wrong password");
      if (st.role == net::Role::Watcher) {
        welcome(from, net::Role::Watcher);
        watchers_[from] = 0;  // every confirmed frame from the first
        std::fprintf(stderr, "zyrn: %s is watching\n", t_->name(from).c_str());
        sendConfirmed();
        return;
      }
      // A second player while the first is here is refused; one while the guest is silent (or
      // gone) is the guest coming back.
      bool silent = !guest_ || steadyMs() - lastHeard_ > kWaitingMs;
      if (lock_ && !silent) return refuse(from, "this session already has its two players");
      if (!lock_) {
        st.stage = Pending::Measuring;  // start() measures, then welcomes it
        return;
      }
      if (guest_ && *guest_ != from) t_->disconnect(*guest_);
      guest_ = from;
      peerName_ = t_->name(from);
      const uint32_t logged = st.logged;
      uint32_t m = welcome(from, net::Role::Player);
      lock_->rejoin(m - 1);
      // Its catch-up goes as to a watcher, then it plays; through a relay the room's log gave it
      // the first frames already.
      watchers_[from] = logged;
      sendConfirmed();
      watchers_.erase(from);
      lastHeard_ = steadyMs();
      std::fprintf(
          stderr, "zyrn: the other player is back (%s); it catches up with %" PRIu32 " frames%s\n",
          peerName_.c_str(), m,
          logged ? (" (" + std::to_string(logged) + " of them from the relay's log)").c_str() : "");
      return;
    }
    ++dropped_;
    return;
  }
  if (p.session != session_) {
    ++dropped_;
    return;
  }
  if (!guest_ || from != *guest_) {
    if (watchers_.count(from) && p.type == Type::End && from != kWatchers)
      watchers_.erase(from);
    else
      ++dropped_;
    return;
  }
  lastHeard_ = steadyMs();
  if (p.type == Type::Input) {
    if (lock_ && !lock_->take(p)) ++dropped_;
  } else if (p.type == Type::End) {
    peerEnd_ = p.frame;
    peerEndStatus_ = p.status;
    if (p.endReason == EndReason::OutOfSync)
      end(kOutOfSyncStatus, "out of sync at frame " + std::to_string(p.frame), EndReason::OutOfSync,
          p.frame);
  } else if (p.type == Type::Pause) {
    if (onPeerPause) onPeerPause("THE GUEST", p.on);
  } else {
    ++dropped_;
  }
}

void NetSession::joinerHandle(const Packet& p) {
  lastHeard_ = steadyMs();
  if (p.type == Type::Ping) {
    Packet q = p;
    q.type = Type::Pong;
    send(host_, Channel::Unreliable, q);
    return;
  }
  if (p.type == Type::Refuse) {
    peerLeft_ = true;
    refusal_ = automation::excerpt(p.reason, 200);
    return;
  }
  if (p.type == Type::Challenge) {
    session_ = p.session;
    if (logSession_ != session_) confirmed_.clear();  // a log of another session: not this one's
    Packet a;
    a.type = Type::Answer;
    a.session = session_;
    if (!password_.empty()) a.proof = passwordProof(password_, p.nonce, session_);
    if (p.password && password_.empty())
      std::fprintf(stderr, "zyrn: the host asks for a password (--password TEXT)\n");
    send(host_, Channel::Reliable, a);
    return;
  }
  // Through a relay a watcher makes no handshake: the room's code let it in, and the host's
  // Welcome for the watchers is the first message of the room's log.
  if (role_ == Role::Watcher && t_->relayed() && !session_ && p.type == Type::Welcome &&
      p.role == net::Role::Watcher)
    session_ = p.session;
  // A guest coming back into a relay room reads the room's log before its handshake: the
  // watchers' Welcome, then the confirmed frames, its catch-up (the host sends the rest).
  if (role_ == Role::Guest && t_->relayed() && !session_) {
    if (p.type == Type::Welcome && p.role == net::Role::Watcher && !logSession_)
      logSession_ = p.session;
    else if (p.type == Type::Confirmed && logSession_ && p.session == logSession_)
      for (const FrameInput& f : p.frames)
        if (f.frame == confirmed_.size()) confirmed_.push_back(f.events);
    return;
  }
  if (p.session != session_ || !session_) {
    ++dropped_;
    return;
  }
  switch (p.type) {
    case Type::Welcome:
      if (lock_ || delay_ != 0) return;
      delay_ = p.delay;
      fps_ = p.fps;
      profile_ = p.profile;
      playFrom_ = p.frame;
      return;
    case Type::Pong: {
      ++pongs_;
      double r = static_cast<double>(static_cast<uint32_t>(steadyMs()) - p.sentMs);
      if (r >= 0 && r < 60000) rtt_ = rtt_ == 0 ? r : rtt_ * 0.875 + r * 0.125;
      return;
    }
    case Type::Input:
      if (lock_ && role_ == Role::Guest && !lock_->take(p)) ++dropped_;
      return;
    case Type::Confirmed:
      for (const FrameInput& f : p.frames)
        if (f.frame == confirmed_.size()) confirmed_.push_back(f.events);
      return;
    case Type::Pause:
      if (onPeerPause) onPeerPause(p.who == 0 ? "THE HOST" : "THE GUEST", p.on);
      return;
    case Type::End:
      peerEnd_ = p.frame;
      peerEndStatus_ = p.status;
      if (p.endReason == EndReason::OutOfSync && role_ == Role::Guest)
        end(kOutOfSyncStatus, "out of sync at frame " + std::to_string(p.frame),
            EndReason::OutOfSync, p.frame);
      return;
    default:
      return;
  }
}

bool NetSession::waitFor(const std::function<bool()>& done, uint64_t timeoutMs, std::string* why) {
  const uint64_t until = steadyMs() + timeoutMs;
  while (!done()) {
    if (int sig = automation::pendingStopSignal()) {
      *why = "stopped by signal " + std::to_string(sig);
      return false;
    }
    if (peerLeft_) {
      if (why->empty()) *why = "the connection ended";
      return false;
    }
    if (t_->ended()) {  // a host waiting in a relay room that closed
      if (why->empty()) *why = "the connection to the relay ended";
      return false;
    }
    if (timeoutMs && steadyMs() >= until) return false;
    pump(10);
    if (whileWaiting && !whileWaiting()) {
      *why = "the window was closed";
      return false;
    }
  }
  return true;
}

bool NetSession::start(automation::Options* o, std::string* why) {
  if (role_ == Role::Host) {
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
    guest_ = player;
    peerName_ = t_->name(player);
    if (fixedDelay_) {
      delay_ = fixedDelay_;
      samples_.clear();
    } else {
      samples_.clear();
      pongs_ = pingsSent_ = 0;
      for (int i = 0; i < kPings; ++i) {
        ping(player);
        uint64_t next = steadyMs() + kPingGapMs;
        waitFor([&] { return steadyMs() >= next; }, kPingGapMs + 5, why);
      }
      // The last answers: up to a second more (a round trip over that would give D 8 anyway).
      waitFor([&] { return pongs_ >= pingsSent_; }, 1000, why);
      double loss = pingsSent_ ? 1.0 - static_cast<double>(pongs_) / pingsSent_ : 0;
      delay_ = chooseDelay(samples_, loss < 0 ? 0 : loss, fps_);
    }
    welcome(player, net::Role::Player);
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
    if (t_->relayed()) {
      // The relay's watchers, now and later: the settings, then every confirmed frame, in the
      // room's log.
      welcome(kWatchers, net::Role::Watcher);
      watchers_[kWatchers] = 0;
    }
    std::fprintf(stderr, "zyrn: %s joined; round trip %.0f ms, input delay %d frame%s\n",
                 peerName_.c_str(), rtt_, delay_, delay_ == 1 ? "" : "s");
    return true;
  }
  // A guest or watcher: the host is the transport's first peer.
  bool connected = false;
  std::vector<Incoming> in;
  const uint64_t until = steadyMs() + static_cast<uint64_t>(timeoutMs_);
  // What came with the connection (a relay's log follows it at once) is read after the Hello.
  std::vector<Incoming> early;
  while (!connected && steadyMs() < until && !automation::pendingStopSignal()) {
    in.clear();
    t_->receive(&in, 10);
    for (auto& i : in)
      if (connected)
        early.push_back(std::move(i));
      else if (i.kind == Incoming::Connected) {
        connected = true;
        host_ = i.peer;
      }
  }
  if (!connected) {
    *why = "cannot reach the host";
    return false;
  }
  peerName_ = t_->name(host_);
  Packet hello;
  hello.type = Type::Hello;
  hello.role = role_ == Role::Watcher ? net::Role::Watcher : net::Role::Player;
  hello.program = ZYRN_VERSION;
  automation::RecordingHeader h;
  hello.format = static_cast<uint16_t>(h.format);
  hello.clock = h.clock;
  send(host_, Channel::Reliable, hello);
  delay_ = 0;
  for (const Incoming& i : early) handle(i);
  if (!waitFor([&] { return delay_ != 0; }, static_cast<uint64_t>(timeoutMs_), why)) {
    if (!refusal_.empty()) *why = "the host refused: " + refusal_;
    if (why->empty()) *why = "the host did not answer";
    return false;
  }
  if (o->fpsGiven && o->fps != fps_)
    std::fprintf(stderr, "zyrn: --fps %d left out: the host plays at %d\n", o->fps, fps_);
  if (o->profileGiven && static_cast<uint8_t>(o->profile) != profile_)
    std::fprintf(stderr, "zyrn: --device %s left out: the host's is %s\n",
                 device::profileName(o->profile),
                 device::profileName(static_cast<device::Profile>(profile_)));
  o->fps = fps_;
  o->profile = static_cast<device::Profile>(profile_);
  lastHeard_ = steadyMs();
  if (role_ == Role::Guest)
    lock_ = std::make_unique<Lockstep>(Lockstep::Side::Guest, delay_, playFrom_,
                                       playFrom_ ? int64_t{playFrom_} - 1 : -1);
  std::fprintf(
      stderr, "zyrn: %s %s; input delay %d frame%s%s\n",
      role_ == Role::Watcher ? "watching" : "joined", peerName_.c_str(), delay_,
      delay_ == 1 ? "" : "s",
      playFrom_ ? (", catching up with " + std::to_string(playFrom_) + " frames").c_str() : "");
  return true;
}

void NetSession::sendInput() {
  if (!lock_) return;
  PeerId to = role_ == Role::Host ? (guest_ ? *guest_ : 0) : host_;
  if (role_ == Role::Host && !guest_) return;
  send(to, Channel::Unreliable, lock_->input(session_));
  lastSent_ = steadyMs();
}

void NetSession::sendConfirmed(bool all) {
  for (auto& [peer, next] : watchers_) {
    // The relay's log takes the frames four at a time while the match goes on (a relay bounds the
    // messages a second; a watcher is 4 frames behind at most), everything at an end.
    if (!all && peer == kWatchers && history_.size() - next < 4) continue;
    while (next < history_.size()) {
      Packet c;
      c.type = Type::Confirmed;
      c.session = session_;
      for (uint32_t f = next; f < history_.size() && c.frames.size() < 4096; ++f)
        c.frames.push_back({f, history_[f]});
      size_t taken = 0;
      std::vector<uint8_t> bytes = encode(c, &taken);
      if (taken == 0) break;
      t_->send(peer, Channel::Reliable, bytes);
      next += static_cast<uint32_t>(taken);
    }
  }
}

void NetSession::silence(uint64_t n) {
  uint64_t quiet = steadyMs() - lastHeard_;
  if (quiet >= kWaitingMs && !waiting_) {
    waiting_ = true;
    std::fprintf(stderr, "zyrn: waiting for the other player (frame %" PRIu64 ")\n", n);
    if (onWaiting) onWaiting(true);
  }
  if (quiet >= static_cast<uint64_t>(timeoutMs_))
    end(kLostStatus,
        "the other side was lost (nothing for " + std::to_string(timeoutMs_ / 1000) +
            " s): the session ends",
        EndReason::Lost, static_cast<uint32_t>(n));
}

std::vector<Event> NetSession::exchange(uint64_t n64, uint32_t tick, uint32_t crc,
                                        std::vector<Event> local) {
  const uint32_t n = static_cast<uint32_t>(n64);
  if (ended_) return {};
  // A watcher, and a guest catching up, post the host's confirmed frames.
  if (role_ == Role::Watcher || (role_ == Role::Guest && n < playFrom_)) {
    for (const Event& e : local)
      if (e.kind == Event::Quit) {
        end(0, "this side left the session", EndReason::Left, n);
        return {};
      }
    if (!local.empty() && !droppedTold_) {
      droppedTold_ = true;
      std::fprintf(stderr, "zyrn: %s: this side's input is not sent\n",
                   role_ == Role::Watcher ? "watching" : "catching up");
    }
    while (confirmed_.size() <= n) {
      if (ended_) return {};
      if (peerEnd_ || peerLeft_) {
        end(0, "the host ended the session", EndReason::Done, n);
        return {};
      }
      pump(confirmed_.size() > n ? 0 : 5);
      if (confirmed_.size() > n) break;
      if (int sig = automation::pendingStopSignal()) {
        ce::exit(128 + sig);
      }
      silence(n);
      if (whileWaiting && !whileWaiting()) {
        end(0, "the window was closed: this side leaves the session", EndReason::Left, n);
        return {};
      }
    }
    if (waiting_ && onWaiting) onWaiting(false);
    waiting_ = false;
    // Catching up (more than a few confirmed frames ahead): a paced host does not wait for the
    // frame's end, so the catch-up runs as fast as the device does.
    if (confirmed_.size() > n + static_cast<uint64_t>(delay_) + 2 && onWaited && fps_ > 0)
      onWaited(-1000.0 / fps_);
    std::vector<Event> out = confirmed_[n];
    for (auto& e : out) e.frame = n;
    return out;
  }
  // This side's input for n + D: the guest's is its four buttons only.
  std::vector<Event> mine;
  bool droppedSome = false;
  // The guest's quit (its window's close button) is not the device's: the guest leaves.
  if (role_ == Role::Guest)
    for (const Event& e : local)
      if (e.kind == Event::Quit) {
        end(0, "this side left the session", EndReason::Left, lock_->lastStamped());
        return {};
      }
  for (Event e : local) {
    if (role_ == Role::Guest && !toGuestButton(&e)) {
      droppedSome = true;
      continue;
    }
    mine.push_back(e);
  }
  if (droppedSome && !droppedTold_) {
    droppedTold_ = true;
    std::fprintf(stderr,
                 "zyrn: the guest sends its four buttons only (arrows, W S A D, its pad): "
                 "its taps and other input are not sent\n");
  }
  lock_->addLocal(n, std::move(mine));
  if (n) lock_->addCheck(n, tick, crc);
  sendInput();
  pump(0);
  ++frames_;
  const uint64_t waitFrom = steadyMs();
  if (!lock_->ready(n)) ++stalled_;
  while (!lock_->ready(n)) {
    if (ended_) return {};
    if (auto bad = lock_->outOfSync()) break;
    if (peerEnd_ && n > *peerEnd_) {
      end(0,
          role_ == Role::Host ? "the other player left the session" : "the host ended the session",
          EndReason::Done, n - 1);
      return {};
    }
    if (peerLeft_) {
      end(kLostStatus, "the connection to the host ended", EndReason::Lost, n);
      return {};
    }
    if (int sig = automation::pendingStopSignal()) ce::exit(128 + sig);
    pump(5);
    if (steadyMs() - lastSent_ >= kResendMs) sendInput();
    silence(n);
    if (whileWaiting && !whileWaiting()) {
      end(0, "the window was closed: this side leaves the session", EndReason::Left, n);
      return {};
    }
  }
  const uint64_t waited = steadyMs() - waitFrom;
  if (waited && onWaited) onWaited(static_cast<double>(waited));
  stallMs_ += waited;
  if (waited > longestMs_) longestMs_ = waited;
  if (auto bad = lock_->outOfSync()) {
    end(kOutOfSyncStatus, "out of sync at frame " + std::to_string(*bad), EndReason::OutOfSync,
        *bad);
    return {};
  }
  if (waiting_) {
    waiting_ = false;
    std::fprintf(stderr, "zyrn: the other player is here again\n");
    if (onWaiting) onWaiting(false);
  }
  std::vector<Event> out = lock_->merged(n);
  if (role_ == Role::Host) {
    history_.push_back(out);
    sendConfirmed(false);
  }
  return out;
}

void NetSession::end(int status, const std::string& line, EndReason reason, uint32_t frame) {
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
  std::fprintf(stderr, "zyrn: %s%s\n", line.c_str(), where.c_str());
  Packet e;
  e.type = Type::End;
  e.session = session_;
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
  if (endRun)
    endRun(status);
  else
    ce::exit(status);
}

void NetSession::finish(int code) {
  if (ended_ || !session_) return;
  ended_ = true;
  stats();
  // What the other player still needs of this side's input goes first (within a bound), so it
  // reaches the frame this side ended at.
  if (lock_ && (role_ != Role::Host || guest_)) {
    const uint64_t until = steadyMs() + 1000;
    while (!lock_->allAcknowledged() && steadyMs() < until && !peerLeft_) {
      sendInput();
      std::vector<Incoming> in;
      t_->receive(&in, 10);
      for (const Incoming& i : in) handle(i);
    }
  }
  Packet e;
  e.type = Type::End;
  e.session = session_;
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
    std::fprintf(stderr, "zyrn: the session ended (status %d)\n", code);
  }
}

void NetSession::pause(bool on) {
  if (ended_ || role_ == Role::Watcher) return;
  Packet p;
  p.type = Type::Pause;
  p.session = session_;
  p.who = role_ == Role::Host ? 0 : 1;
  p.on = on;
  if (role_ == Role::Host) {
    if (guest_) send(*guest_, Channel::Reliable, p);
  } else {
    send(host_, Channel::Reliable, p);
  }
  pump(0);
}

void NetSession::idle() {
  if (ended_) return;
  pump(0);
  if (steadyMs() - lastSent_ >= kResendMs) sendInput();
}

std::string NetSession::describe() const {
  char line[200];
  double loss = pingsSent_ ? 100.0 * (1.0 - static_cast<double>(pongs_) / pingsSent_) : 0;
  if (loss < 0) loss = 0;
  std::snprintf(line, sizeof line, "%s, peer %s; round trip %.0f ms, D %d, loss %.1f %%",
                roleName(role_).c_str(), peerName_.c_str(), rtt_, delay_, loss);
  return line;
}

}  // namespace net
