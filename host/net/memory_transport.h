// Two endpoints joined in memory, for tests: what one sends the other receives, the unreliable
// channel through a seeded model of a bad network (loss, duplicates, reordering). Each end may be
// used from a thread of its own; a receive with nothing there waits up to its time, 1 ms at a time.
#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <random>

#include "host/net/transport.h"

namespace net {

struct Faults {
  double loss = 0, duplicates = 0, reorder = 0;  // fractions of unreliable datagrams
  uint32_t seed = 1;
};

class MemoryLink {
 public:
  explicit MemoryLink(Faults faults = {});
  // The two ends; each sees the other as peer 1. Both say Connected on their first receive.
  ~MemoryLink();
  Transport& a();
  Transport& b();
  // While cut, nothing goes through either way (a blackout).
  void cut(bool on) { cut_ = on; }
  // A datagram from nowhere in the inbox of one end (a hostile or stale sender), as from its peer.
  void inject(bool toA, Channel c, const std::vector<uint8_t>& bytes);
  uint64_t datagrams() const { return datagrams_; }

 private:
  class End;
  friend class End;
  std::unique_ptr<End> a_, b_;
  Faults faults_;
  std::mt19937 random_;
  std::mutex mutex_;  // the two ends may run on two threads
  bool cut_ = false;
  uint64_t datagrams_ = 0;
  void carry(End* to, Channel c, const std::vector<uint8_t>& bytes);
};

}  // namespace net
