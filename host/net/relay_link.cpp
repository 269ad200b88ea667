// The relay's messages as the client reads and writes them (relay_client.h), apart from the
// socket so that the tests drive it.
#include <cstdint>
#include <vector>

#include "host/net/relay_client.h"
#include "relay/wire.h"

namespace net {
namespace {

// One relay message's session bytes (the relay's bound is 64 KiB).
constexpr size_t kMaxMerged = 32 * 1024;

// The session messages merged in one DATA or INPUT: each after its u16 length (little-endian).
// A message whose lengths do not fit is refused whole: nothing of it is read.
bool split(const uint8_t* p, size_t n, PeerId from, std::vector<Incoming>* out) {
  std::vector<Incoming> got;
  while (n) {
    if (n < 2) return false;
    size_t len = p[0] | (p[1] << 8);
    if (len == 0 || len > n - 2) return false;
    Incoming i;
    i.kind = Incoming::Data;
    i.peer = from;
    i.channel = Channel::Reliable;
    i.bytes.assign(p + 2, p + 2 + len);
    got.push_back(std::move(i));
    p += 2 + len;
    n -= 2 + len;
  }
  for (auto& i : got) out->push_back(std::move(i));
  return true;
}

}  // namespace

std::vector<uint8_t> RelayLink::opening() const {
  if (want_ == Want::Host) return {relay::kCreate, relay::kVersion};
  std::vector<uint8_t> m = {relay::kJoin, want_ == Want::Guest ? relay::kGuest : relay::kWatcher};
  m.insert(m.end(), code_.begin(), code_.end());
  return m;
}

bool RelayLink::read(const uint8_t* b, size_t n, std::vector<Incoming>* out) {
  if (n < relay::kHeaderSize) return false;
  const uint8_t type = b[0], arg = b[1];
  auto event = [&](Incoming::Kind kind, PeerId peer) {
    Incoming i;
    i.kind = kind;
    i.peer = peer;
    out->push_back(std::move(i));
  };
  switch (type) {
    case relay::kCreated:
      if (want_ != Want::Host || joined_ || n != relay::kHeaderSize + relay::kCodeLength)
        return false;
      code_.assign(reinterpret_cast<const char*>(b + relay::kHeaderSize), relay::kCodeLength);
      joined_ = true;
      return true;
    case relay::kJoined:
      if (want_ == Want::Host || joined_ || n != relay::kHeaderSize + 1) return false;
      joined_ = true;
      event(Incoming::Connected, kRelayHost);  // the log (if any) follows, then the live room
      return true;
    case relay::kPong:
    case relay::kCaughtUp:
      return true;
    case relay::kPeer:
      if (n != relay::kHeaderSize + 1) return false;
      if (want_ == Want::Host && b[2] == relay::kGuest) {
        if (arg == relay::kPeerJoined) {
          if (guest_) event(Incoming::Disconnected, guest_);
          guest_ = nextGuest_++;
          event(Incoming::Connected, guest_);
        } else if (arg == relay::kPeerLeft && guest_) {
          event(Incoming::Disconnected, guest_);
          guest_ = 0;
        }
      }
      return true;  // the guest and watchers hear of each other: nothing for the session
    case relay::kData:
    case relay::kInput: {
      if (!joined_) return false;
      PeerId from;
      if (want_ == Want::Host) {
        if (arg != relay::kGuest) return true;  // watchers say nothing the host reads
        if (!guest_) return true;
        from = guest_;
      } else {
        if (arg != relay::kHost) return true;  // a guest's messages to the watchers: not ours
        from = kRelayHost;
      }
      return split(b + relay::kHeaderSize, n - relay::kHeaderSize, from, out);
    }
    default:
      return false;
  }
}

void RelayLink::queue(PeerId peer, Channel channel, const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() > 0xffff) return;
  uint8_t type = relay::kData, mask;
  if (want_ == Want::Host) {
    if (peer == kWatchers) {
      // The watchers get the reliable messages as the room's confirmed input (logged for late
      // ones); pings to them would be read by no one.
      if (channel != Channel::Reliable) return;
      type = relay::kInput;
      mask = relay::kWatcher;
    } else {
      if (peer != guest_ || !guest_) return;
      mask = relay::kGuest;
    }
  } else {
    if (want_ == Want::Watcher) return;  // a watcher reads the log and live input only
    mask = relay::kHost;
  }
  if (pending_.empty() || pending_.back().type != type || pending_.back().mask != mask ||
      pending_.back().bytes.size() + bytes.size() + 2 > kMaxMerged)
    pending_.push_back({type, mask, {}});
  auto& v = pending_.back().bytes;
  v.push_back(static_cast<uint8_t>(bytes.size()));
  v.push_back(static_cast<uint8_t>(bytes.size() >> 8));
  v.insert(v.end(), bytes.begin(), bytes.end());
}

std::vector<std::vector<uint8_t>> RelayLink::take(int budget) {
  std::vector<std::vector<uint8_t>> out;
  while (!pending_.empty() && static_cast<int>(out.size()) < budget) {
    Out& o = pending_.front();
    std::vector<uint8_t> m = {o.type, o.mask};
    m.insert(m.end(), o.bytes.begin(), o.bytes.end());
    out.push_back(std::move(m));
    pending_.pop_front();
  }
  return out;
}

}  // namespace net
