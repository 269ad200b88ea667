// The headless host's clock.
#include "host/headless/virtual_clock.h"

namespace headless {

uint32_t VirtualClock::read() { return now_++; }

void VirtualClock::frame() {
  if (fps_ <= 0) { ++frames_; return; }
  // Whole periods from the start, so 60 fps gives 16, 17, 17, 16, 17, 17, ... and frame k ends
  // exactly floor(k * 1000 / fps) after the start (plus the reads).
  uint64_t before = frames_ * 1000 / static_cast<uint64_t>(fps_);
  ++frames_;
  uint64_t after = frames_ * 1000 / static_cast<uint64_t>(fps_);
  now_ += static_cast<uint32_t>(after - before);
}

}  // namespace headless
