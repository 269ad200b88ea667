// --sync-test K: the proof that checkpoints hold the whole device. At every frame n >= K the
// checkpoint taken K frames before runs frames n-K+1..n again with the same input, and each of
// them must show what it showed the first time (its tick, checksum, sound samples and sound
// calls: FrameRecord). So every frame is run again K times, from each of the K checkpoints
// before it, and a run costs about K + 1 times an ordinary one, with K copies held at once.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "host/common/checkpoints.h"
#include "host/common/failure.h"

namespace automation {

// K's bound: each frame is run K + 1 times and K checkpoints are held at once (each the pages the
// run wrote since it: bench/checkpoint_bench.cpp).
constexpr int kMaxSyncTest = 64;
// The status of a run out of sync, the network session's (net::kOutOfSyncStatus) for the same
// kind of fault: two runs of the same input that showed different frames.
constexpr int kOutOfSyncStatus = 4;

class SyncCheck {
 public:
  SyncCheck(int k, Checkpoints* checkpoints) : k_(static_cast<uint64_t>(k)), cps_(checkpoints) {}
  // Frame r.frame of the run has been shown: its record is kept and, from frame K on, the
  // checkpoint of frame r.frame - K runs again to it. The first frame that differs (or that the
  // run again never reached): "out of sync at frame N: what differed".
  Outcome frame(const FrameRecord& r, std::optional<std::string>* outOfSync);
  // The boundary after frame n (0: the frame-0 events posted): a checkpoint is taken there.
  Outcome boundary(uint64_t n);

 private:
  uint64_t k_;
  Checkpoints* cps_;
  std::deque<FrameRecord> kept_;  // the last K frames' records, in order
};

}  // namespace automation
