// The lockstep of two players' input, apart from any network: what each side keeps, sends and
// accepts, when a frame's input is complete, and whether the two devices still agree.
//
// Frame n's input is the events posted right after frame n: the host's list, then the guest's.
// An event taken after frame n is stamped n + D (the input delay); a frame's input is posted once
// both lists are in. The frames before D have empty lists on both sides by definition. Every Input
// message carries each of the sender's lists the receiver has not acknowledged (so a lost or late
// datagram costs no wait for a retransmission), the sender's ack of the receiver's lists, and the
// tick and screen checksum of the sender's frames not yet acknowledged.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "host/net/packet.h"
#include "host/net/role.h"

namespace net {

// The input delay for measured round trips (ms) and a loss fraction at `fps` frames a second: the
// smallest number of frames that covers half the mean round trip plus its jitter (the mean absolute
// deviation), plus one, within 1..8; one more when over 2 % of the pings were lost. No samples (or
// an unpaced run, fps 0): 1, or 2 with loss.
int chooseDelay(const std::vector<double>& rttMs, double loss, int fps);

class Lockstep {
 public:
  // The host or the guest (a watcher has no lockstep: it posts the host's confirmed frames).
  using Side = SessionRole;
  // What the peer can make this side hold lies within kWindow frames of this side's own: its
  // lists and checks up to kWindow frames past this side's last stamped frame (n + D at frame n),
  // and this side's own lists and checks the peer has not acknowledged back to kWindow frames
  // before n (the peer never needs older ones: it could not have come this far without them).
  // Anything further is dropped and counted. 64: a real peer reaches 2 D + 1 frames past this
  // side's frame (D up to 8: 17), 8 frames of prediction add 8 more (25); the rest is margin for
  // a late or lost datagram. At most 16 events a list, that is some 50 KB at worst.
  static constexpr uint32_t kWindow = 64;

  // `start`: the first frame this side stamps input after (0 for a session's start; a guest that
  // comes back plays on after the frames it caught up with). The lists of this side before
  // start + D are empty by agreement; the peer's are held up to `peerHeld` (default start + D - 1).
  Lockstep(Side side, int delay, uint32_t start = 0, int64_t peerHeld = -1);
  // The host's side when the guest comes back after frame m, the last one posted: the guest's
  // lists up to m + D are empty by agreement, it holds the host's up to m, and the checks start
  // again after m.
  void rejoin(uint32_t m);
  int delay() const { return delay_; }
  // This side's input taken after frame n, once per frame in order from 0: stamped n + D.
  void addLocal(uint32_t n, std::vector<automation::Event> events);
  // Frame n's tick and screen checksum here (n >= 1, in order).
  void addCheck(uint32_t n, uint32_t tick, uint32_t crc);
  // The Input message to send now.
  Packet input(uint32_t session) const;
  // The peer's Input message: false (and counted) when it breaks a rule (a guest's event other
  // than the four buttons' keys); what is stale or doubled is dropped and counted.
  bool take(const Packet& p);
  // Whether both lists of frame n are in.
  bool ready(uint32_t n) const;
  // Frame n's events to post, the host's then the guest's (ready(n) first; frames in order): the
  // frame is then done here, and what the window no longer needs of it goes.
  std::vector<automation::Event> takeMerged(uint32_t n);
  // The first frame whose tick or checksum differ on the two sides.
  std::optional<uint32_t> outOfSync() const { return outOfSync_; }
  // The last frame of this side's input the peer holds with all before it.
  uint32_t peerHolds() const { return peerAck_; }
  // The last frame this side stamped.
  uint32_t lastStamped() const { return lastLocal_; }
  bool allAcknowledged() const { return peerAck_ >= lastLocal_; }

  struct Counts {
    uint64_t duplicates = 0;  // lists or checks already held
    uint64_t outside = 0;     // the peer's beyond the window
    uint64_t refused = 0;     // messages that broke a rule
    uint64_t expired = 0;     // this side's the peer left unacknowledged past the window
  };
  const Counts& counts() const { return counts_; }
  // The lists and checks held now (this side's and the peer's): within the window.
  size_t held() const {
    return local_.size() + peer_.size() + unsentChecks_.size() + ownChecks_.size() +
           peerChecks_.size() + checksAhead_.size();
  }
  // The last frame of the peer's lists held with every one before it.
  uint32_t peerHeld() const { return peerHeld_; }

 private:
  Side side_;
  uint32_t delay_;
  std::map<uint32_t, std::vector<automation::Event>> local_, peer_;
  uint32_t lastLocal_;  // the last frame stamped here (delay - 1 before the first)
  uint32_t peerAck_;    // the peer holds our lists up to this one
  uint32_t peerHeld_;   // we hold the peer's lists up to this one
  uint32_t lastMerged_ = 0;
  bool anyMerged_ = false;
  std::map<uint32_t, Check> unsentChecks_;            // ours, until the peer acknowledges them
  std::map<uint32_t, Check> ownChecks_, peerChecks_;  // until compared
  uint32_t lastCheck_ = 0;                            // our last check
  uint32_t checkAck_ = 0;                             // the peer holds our checks up to this one
  uint32_t checksHeld_ = 0;                           // we hold the peer's checks up to this one
  std::set<uint32_t> checksAhead_;                    // the peer's checks held past checksHeld_
  std::optional<uint32_t> outOfSync_;
  Counts counts_;
  void compare(uint32_t frame);
  void prune();
  uint32_t floor() const;  // the oldest frame the window keeps
};

}  // namespace net
