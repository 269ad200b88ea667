// A joiner's side of the handshake: Hello, the answer to the challenge, the device's files into
// a private copy, the host's settings; and every message from the host.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "host/common/recording.h"
#include "host/common/signals.h"
#include "host/net/net_session.h"
#include "host/net/proof.h"
#include "host/net/session_timing.h"
#include "platform/device.h"
#include "platform/message.h"

namespace net {

using automation::Event;

namespace {

// A kept seat: the session's number and the secret, in hex ("0badf00d 00ff…"), one line.
std::string seatText(uint32_t session, const std::array<uint8_t, 32>& seat) {
  char out[8 + 1 + 64 + 1];
  std::snprintf(out, 10, "%08" PRIx32 " ", session);
  for (size_t i = 0; i < seat.size(); ++i) std::snprintf(out + 9 + 2 * i, 3, "%02x", seat[i]);
  return out;
}

// The secret kept for `session`; false when what was kept names another session (or is broken).
bool readSeat(const std::string& text, uint32_t session, std::array<uint8_t, 32>* seat) {
  if (text.size() < 8 + 1 + 64 || text[8] != ' ') return false;
  auto nibble = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  uint32_t kept = 0;
  for (int i = 0; i < 8; ++i) {
    int v = nibble(text[i]);
    if (v < 0) return false;
    kept = kept << 4 | static_cast<uint32_t>(v);
  }
  if (kept != session) return false;
  for (size_t i = 0; i < seat->size(); ++i) {
    int hi = nibble(text[9 + 2 * i]), lo = nibble(text[10 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    (*seat)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

void NetSession::joinerHandle(const Packet& p) {
  lastHeard_ = steadyMs();
  if (p.type == Type::Ping) {
    answerPing(host_, p);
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
    Packet a = message(Type::Answer);
    if (!password_.empty()) a.proof = passwordProof(password_, p.nonce, session_);
    // A guest that held this session's seat before (a killed program, a reloaded page) proves it.
    if (role_ == Role::Guest && loadSeat && readSeat(loadSeat(), session_, &seat_))
      a.seatProof = seatProof(seat_, p.nonce, session_);
    if (p.password && password_.empty())
      device::tellf("the host asks for a password (--password TEXT)");
    send(host_, Channel::Reliable, a);
    return;
  }
  // Through a relay a watcher makes no handshake: the room's code let it in, and the host's
  // Welcome for the watchers is the first message of the room's log.
  if (role_ == Role::Watcher && hostFromLog_ && !session_ && p.type == Type::Welcome &&
      p.role == net::Role::Watcher)
    session_ = p.session;
  // A guest coming back into a relay room reads the room's log before its handshake: the
  // watchers' Welcome, then the confirmed frames, its catch-up (the host sends the rest).
  if (role_ == Role::Guest && hostFromLog_ && !session_) {
    if (p.type == Type::Welcome && p.role == net::Role::Watcher && !logSession_)
      logSession_ = p.session;
    else if (p.type == Type::Confirmed && logSession_ && p.session == logSession_)
      for (const FrameInput& f : p.confirmedInput)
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
      playFrom_ = p.catchUpFrames;
      if (role_ == Role::Guest && p.role == net::Role::Player && saveSeat) {
        seat_ = p.seat;
        saveSeat(seatText(session_, seat_));
      }
      return;
    case Type::Pong:
      takePong(p);
      return;
    case Type::Input:
      if (lock_ && role_ == Role::Guest && !lock_->take(p)) ++dropped_;
      return;
    case Type::Confirmed:
      for (const FrameInput& f : p.confirmedInput)
        if (f.frame == confirmed_.size()) {
          confirmed_.push_back(f.events);
          confirmedAt_ = arrivedAt_ ? arrivedAt_ : steadyMs();
        }
      return;
    case Type::Pause: {
      if (p.who == 0) peerPaused_ = p.on;
      SessionEvent e;
      e.kind = SessionEvent::PeerPaused;
      e.who = p.who == 0 ? "THE HOST" : "THE GUEST";
      e.on = p.on;
      tell(e);
      return;
    }
    case Type::Manifest:
    case Type::FileData:
      takeFiles(p);
      return;
    case Type::End:
      peerEnd_ = p.endFrame;
      peerEndStatus_ = p.status;
      if (p.endReason == EndReason::OutOfSync && role_ == Role::Guest)
        endSession(kOutOfSyncStatus, "out of sync at frame " + std::to_string(p.endFrame),
                   EndReason::OutOfSync, p.endFrame);
      return;
    default:
      return;
  }
}

// A joiner's part of the device's files: what it asks for once the host's list is whole.
void NetSession::takeFiles(const Packet& p) {
  if (!copy_ || lock_ || delay_ != 0) {
    ++dropped_;
    return;
  }
  if (p.type == Type::Manifest) {
    if (auto want = copy_->takeManifest(p)) {
      Packet w = message(Type::Want);
      w.wanted = *want;
      send(host_, Channel::Reliable, w);
      if (!want->empty())
        device::tellf("%zu device file%s differ%s here: the host's go to a private copy",
                      want->size(), want->size() == 1 ? "" : "s", want->size() == 1 ? "s" : "");
    }
  } else {
    copy_->takeData(p);
  }
}

// A guest or watcher: the handshake, the device's files, the host's settings into *o.
bool NetSession::startJoiner(automation::Options* o, std::string* why) {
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
      if (connected) {
        early.push_back(std::move(i));
      } else if (i.kind == Incoming::Connected) {
        connected = true;
        handle(i);  // the host, and what its transport says of it
      }
  }
  if (!connected) {
    // Nothing answered at all: the address, the port or a firewall (the host's, or one between).
    *why = "cannot reach the host: nothing answered for " + std::to_string(timeoutMs_ / 1000) +
           " s (is it hosting on that port? a firewall on its side must let UDP to the port in)";
    return false;
  }
  peerName_ = nameOf(host_);
  Packet hello;
  hello.type = Type::Hello;
  hello.role = toWire(role_);
  hello.program = ZYRN_VERSION;
  automation::RecordingHeader h;
  hello.format = static_cast<uint16_t>(h.format);
  hello.clock = h.clock;
  // This side plays on the host's device files, in a private copy; its own folder is only read.
  // (ZYRN_TEST_OWN_DEVICE_FILES=1, for tests: it plays on its own, whatever the host's are.)
  // Through a relay a watcher makes no handshake (the room's log is its session), so no files
  // come to it: it plays on its own.
  const char* own = std::getenv("ZYRN_TEST_OWN_DEVICE_FILES");
  const bool relayWatcher = role_ == Role::Watcher && hostFromLog_;
  copy_ = std::make_unique<DeviceCopy>(ownFolder_, own && std::string(own) == "1");
  if (relayWatcher) copy_->takeNothing();
  send(host_, Channel::Reliable, hello);
  delay_ = 0;
  for (const Incoming& i : early) handle(i);
  auto filesFailed = [&] { return !copy_->failed().empty(); };
  if (!waitFor([&] { return delay_ != 0 || filesFailed(); }, static_cast<uint64_t>(timeoutMs_),
               why) ||
      filesFailed() || !copy_->ready()) {
    if (filesFailed() || (delay_ != 0 && !copy_->ready())) {
      copy_->fail("device files: the host's did not all come");
      *why = copy_->failed();
      Packet no;
      no.type = Type::Refuse;
      no.reason = *why;
      send(host_, Channel::Reliable, no);
      endConnection(host_);
      std::vector<Incoming> ignored;
      t_->receive(&ignored, 0);  // sends what is queued
      return false;
    }
    if (!refusal_.empty()) *why = "the host refused: " + refusal_;
    if (why->empty()) *why = "the host did not answer";
    return false;
  }
  if (o->fpsGiven && o->fps != fps_)
    device::tellf("--fps %d left out: the host plays at %d", o->fps, fps_);
  if (o->profileGiven && static_cast<uint8_t>(o->profile) != profile_)
    device::tellf("--device %s left out: the host's is %s", device::profileName(o->profile),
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

}  // namespace net
