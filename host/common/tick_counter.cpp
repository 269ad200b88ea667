// The device's millisecond counter: the frame rule.
#include "host/common/tick_counter.h"

#include <algorithm>

namespace automation {

void TickCounter::frame() {
  uint64_t k = ++frames_;
  uint64_t period = 0;
  if (fps_ > 0) {
    uint64_t f = static_cast<uint64_t>(fps_);
    period = k * 1000 / f - (k - 1) * 1000 / f;
  }
  elapsed_ = std::max(elapsed_, lastEnd_ + period);
  lastEnd_ = elapsed_;
}

}  // namespace automation
