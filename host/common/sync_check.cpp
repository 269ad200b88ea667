// --sync-test K.
#include "host/common/sync_check.h"

#include <vector>

namespace automation {

Outcome SyncCheck::frame(const FrameRecord& r, std::optional<std::string>* outOfSync) {
  outOfSync->reset();
  kept_.push_back(r);
  while (kept_.size() > k_) kept_.pop_front();
  if (r.frame < k_) return {};
  std::vector<FrameRecord> again;
  if (auto f = cps_->runAgain(r.frame - k_, r.frame, &again)) return f;
  for (size_t i = 0; i < kept_.size(); ++i) {
    const FrameRecord& first = kept_[i];
    if (i >= again.size()) {
      *outOfSync = "out of sync at frame " + std::to_string(first.frame) +
                   ": the run again from frame " + std::to_string(r.frame - k_) +
                   " ended before it";
      return {};
    }
    if (first != again[i]) {
      *outOfSync = "out of sync at frame " + std::to_string(first.frame) + ": " +
                   describeDifference(first, again[i]) + " (run again from frame " +
                   std::to_string(r.frame - k_) + ")";
      return {};
    }
  }
  return {};
}

Outcome SyncCheck::boundary(uint64_t n) { return cps_->take(n); }

}  // namespace automation
