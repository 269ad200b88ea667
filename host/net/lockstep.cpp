// The lockstep of two players' input.
#include "host/net/lockstep.h"

#include <cmath>

#include "host/net/policies.h"

namespace net {

int chooseDelay(const std::vector<double>& rtt, double loss, int fps) {
  int d = 1;
  if (!rtt.empty() && fps > 0) {
    double mean = 0;
    for (double r : rtt) mean += r;
    mean /= static_cast<double>(rtt.size());
    double jitter = 0;
    for (double r : rtt) jitter += std::fabs(r - mean);
    jitter /= static_cast<double>(rtt.size());
    const double frameMs = 1000.0 / fps;
    double frames = std::ceil((mean / 2 + jitter) / frameMs - 1e-9);
    if (frames < 0) frames = 0;
    d = static_cast<int>(frames > 8 ? 8 : frames) + 1;
  }
  if (loss > 0.02) ++d;
  return d < 1 ? 1 : d > 8 ? 8 : d;
}

Lockstep::Lockstep(Side side, int delay, uint32_t start, int64_t peerHeld)
    : side_(side),
      delay_(static_cast<uint32_t>(delay < 1   ? 1
                                   : delay > 8 ? 8
                                               : delay)),
      lastLocal_(start + delay_ - 1),
      peerAck_(start + delay_ - 1),
      peerHeld_(peerHeld < 0 ? start + delay_ - 1 : static_cast<uint32_t>(peerHeld)),
      lastCheck_(start ? start - 1 : 0),
      checkAck_(lastCheck_),
      checksHeld_(lastCheck_) {}

void Lockstep::rejoin(uint32_t m) {
  for (auto it = peer_.upper_bound(m); it != peer_.end();) it = peer_.erase(it);
  peerHeld_ = m + delay_;
  peerAck_ = m;  // it caught up with every frame posted, the host's lists with them
  checkAck_ = m < lastCheck_ ? m : lastCheck_;
  checksHeld_ = m;
  peerChecks_.clear();
  checksAhead_.clear();
  for (auto it = ownChecks_.begin(); it != ownChecks_.end() && it->first <= m;)
    it = ownChecks_.erase(it);
  for (auto it = unsentChecks_.begin(); it != unsentChecks_.end() && it->first <= m;)
    it = unsentChecks_.erase(it);
}

void Lockstep::addLocal(uint32_t n, std::vector<automation::Event> events) {
  if (events.size() > kMaxFrameEvents) events.resize(kMaxFrameEvents);
  lastLocal_ = n + delay_;
  local_[lastLocal_] = std::move(events);
}

void Lockstep::addCheck(uint32_t n, uint32_t tick, uint32_t crc) {
  Check c{n, tick, crc};
  lastCheck_ = n;
  unsentChecks_[n] = c;
  ownChecks_[n] = c;
  compare(n);
}

Packet Lockstep::input(uint32_t session) const {
  Packet p;
  p.type = Type::Input;
  p.session = session;
  p.ack = peerHeld_;
  p.checkAck = checksHeld_;
  for (auto it = local_.upper_bound(peerAck_); it != local_.end(); ++it) {
    if (p.ownInput.size() == kMaxInputFrames) break;
    p.ownInput.push_back({it->first, it->second});
  }
  for (auto it = unsentChecks_.upper_bound(checkAck_); it != unsentChecks_.end(); ++it) {
    if (p.checks.size() == kMaxChecks) break;
    p.checks.push_back(it->second);
  }
  return p;
}

bool Lockstep::take(const Packet& p) {
  if (p.type != Type::Input) {
    ++counts_.refused;
    return false;
  }
  if (side_ == Side::Host)
    for (const FrameInput& f : p.ownInput)
      for (const automation::Event& e : f.events)
        if (!guestEvent(e)) {
          ++counts_.refused;
          return false;
        }
  // Acks only go up (an old datagram after a newer one says less), and never past what was sent.
  if (p.ack > peerAck_ && p.ack <= lastLocal_) peerAck_ = p.ack;
  if (p.checkAck > checkAck_ && p.checkAck <= lastCheck_) checkAck_ = p.checkAck;
  for (const FrameInput& f : p.ownInput) {
    if (f.frame <= peerHeld_ || peer_.count(f.frame)) {
      ++counts_.duplicates;
      continue;
    }
    // A real peer stamps at most 2 D + 1 frames past this side's frame.
    if (uint64_t{f.frame} > uint64_t{lastLocal_} + kWindow) {
      ++counts_.outside;
      continue;
    }
    peer_[f.frame] = f.events;
  }
  while (peer_.count(peerHeld_ + 1)) ++peerHeld_;
  for (const Check& c : p.checks) {
    if (c.frame == 0 || c.frame <= checksHeld_ || checksAhead_.count(c.frame)) {
      ++counts_.duplicates;
      continue;
    }
    if (uint64_t{c.frame} > uint64_t{lastCheck_} + delay_ + kWindow || c.frame < floor()) {
      ++counts_.outside;
      continue;
    }
    peerChecks_[c.frame] = c;
    checksAhead_.insert(c.frame);
    compare(c.frame);
  }
  while (checksAhead_.count(checksHeld_ + 1)) checksAhead_.erase(++checksHeld_);
  prune();
  return true;
}

bool Lockstep::ready(uint32_t n) const { return n < delay_ || n <= peerHeld_; }

std::vector<automation::Event> Lockstep::takeMerged(uint32_t n) {
  std::vector<automation::Event> out;
  anyMerged_ = true;
  lastMerged_ = n;
  if (n >= delay_) {
    auto mine = local_.find(n);
    auto theirs = peer_.find(n);
    const std::vector<automation::Event> none;
    const auto& a = mine != local_.end() ? mine->second : none;
    const auto& b = theirs != peer_.end() ? theirs->second : none;
    const auto& host = side_ == Side::Host ? a : b;
    const auto& guest = side_ == Side::Host ? b : a;
    out.insert(out.end(), host.begin(), host.end());
    out.insert(out.end(), guest.begin(), guest.end());
  }
  for (auto& e : out) e.frame = n;
  prune();
  return out;
}

void Lockstep::compare(uint32_t frame) {
  auto mine = ownChecks_.find(frame);
  auto theirs = peerChecks_.find(frame);
  if (mine == ownChecks_.end() || theirs == peerChecks_.end()) return;
  if ((mine->second.tick != theirs->second.tick || mine->second.crc != theirs->second.crc) &&
      (!outOfSync_ || frame < *outOfSync_))
    outOfSync_ = frame;
  ownChecks_.erase(mine);
  peerChecks_.erase(theirs);
}

uint32_t Lockstep::floor() const {
  const uint32_t n = lastLocal_ >= delay_ ? lastLocal_ - delay_ : 0;  // this side's frame
  return n > kWindow ? n - kWindow : 0;
}

void Lockstep::prune() {
  const uint32_t old = floor();
  // Our lists: until the peer holds them (or never will: older than the window) and they were
  // posted here.
  while (!local_.empty() && anyMerged_ && local_.begin()->first <= lastMerged_ &&
         (local_.begin()->first <= peerAck_ || local_.begin()->first < old)) {
    if (local_.begin()->first > peerAck_) ++counts_.expired;
    local_.erase(local_.begin());
  }
  while (!peer_.empty() && anyMerged_ && peer_.begin()->first <= lastMerged_)
    peer_.erase(peer_.begin());
  while (!unsentChecks_.empty() &&
         (unsentChecks_.begin()->first <= checkAck_ || unsentChecks_.begin()->first < old)) {
    if (unsentChecks_.begin()->first > checkAck_) ++counts_.expired;
    unsentChecks_.erase(unsentChecks_.begin());
  }
  // Checks never compared (the other side's never came): older than the window, they never will.
  while (!ownChecks_.empty() && ownChecks_.begin()->first < old) {
    ++counts_.expired;
    ownChecks_.erase(ownChecks_.begin());
  }
  while (!peerChecks_.empty() && peerChecks_.begin()->first < old)
    peerChecks_.erase(peerChecks_.begin());
  // A check of the peer's that never came holds the acknowledgement back no further than that.
  if (checksHeld_ + 1 < old) {
    checksHeld_ = old - 1;
    while (!checksAhead_.empty() && *checksAhead_.begin() <= checksHeld_)
      checksAhead_.erase(checksAhead_.begin());
    while (checksAhead_.count(checksHeld_ + 1)) checksAhead_.erase(++checksHeld_);
  }
}

}  // namespace net
