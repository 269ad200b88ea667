// A joiner's side of the handshake (joiner_session.h), the guest's and the watcher's alike: Hello,
// the answer to the challenge, the device's files into a private copy, the host's settings; and
// every message from the host, and the joiner's link's events.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "host/common/recording.h"
#include "host/common/signals.h"
#include "host/net/joiner_session.h"
#include "host/net/proof.h"
#include "host/net/session_timing.h"
#include "platform/device.h"
#include "platform/message.h"

namespace net {

using automation::Event;

void JoinerSession::connected(const Incoming& in) {
  if (host_) return;  // the host is the transport's first peer
  host_ = in.peer;
  hostFromLog_ = in.fromLog;
}

void JoinerSession::disconnected(PeerId peer) {
  if (peer == host_ && !peerEnd_) peerLeft_ = true;
}

void JoinerSession::received(const Incoming& in, ParseResult r, const Packet& p) {
  if (r != ParseResult::Ok) {
    ++dropped_;
    // A broken list of the device's files (a path out of the folder, a size over the bound) ends
    // a joiner's start: it cannot play on the host's files.
    if (in.peer == host_ && copy_ && !copy_->ready() &&
        (p.type == Type::Manifest || p.type == Type::FileData))
      copy_->fail(std::string("device files: the host's message about them is refused (") +
                  net::describe(r) + ")");
    return;
  }
  if (in.peer == host_)
    takeHost(p);
  else
    ++dropped_;
}

// A guest pings the host once it plays (a watcher's answers keep its link alive: it measures
// nothing).
void JoinerSession::pingPeers() {
  if (lock_) ping(host_);
}

std::vector<PeerId> JoinerSession::prepareEnd() {
  if (!host_) return {};
  return {host_};
}

void JoinerSession::toldTheEnd(int code) {
  if (host_) device::tellf("the session ended (status %d)", code);
}

void JoinerSession::takeHost(const Packet& p) {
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
    proveSeat(p, &a);
    if (p.password && password_.empty())
      device::tellf("the host asks for a password (--password TEXT)");
    send(host_, Channel::Reliable, a);
    return;
  }
  // Through a relay the room's log comes before this side has its session.
  if (hostFromLog_ && !session_ && readLog(p)) return;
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
      welcomed(p);
      return;
    case Type::Pong:
      takePong(p);
      return;
    case Type::Input:
      if (lock_ && !lock_->take(p)) ++dropped_;  // (a watcher has no lockstep)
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
      if (p.endReason == EndReason::OutOfSync && endsOutOfSync())
        endSession(kOutOfSyncStatus, "out of sync at frame " + std::to_string(p.endFrame),
                   EndReason::OutOfSync, p.endFrame);
      return;
    default:
      return;
  }
}

// A joiner's part of the device's files: what it asks for once the host's list is whole.
void JoinerSession::takeFiles(const Packet& p) {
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
bool JoinerSession::begin(automation::Options* o, std::string* why) {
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
  hello.role = toWire(role());
  hello.program = ZYRN_VERSION;
  automation::RecordingHeader h;
  hello.format = static_cast<uint16_t>(h.format);
  hello.clock = h.clock;
  // This side plays on the host's device files, in a private copy; its own folder is only read.
  // (ZYRN_TEST_OWN_DEVICE_FILES=1, for tests: it plays on its own, whatever the host's are.)
  const char* own = std::getenv("ZYRN_TEST_OWN_DEVICE_FILES");
  copy_ = std::make_unique<DeviceCopy>(ownFolder_, own && std::string(own) == "1");
  beforeHello();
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
  joined();
  std::fprintf(
      stderr, "zyrn: %s %s; input delay %d frame%s%s\n", joinedWord(), peerName_.c_str(), delay_,
      delay_ == 1 ? "" : "s",
      playFrom_ ? (", catching up with " + std::to_string(playFrom_) + " frames").c_str() : "");
  return true;
}

}  // namespace net
