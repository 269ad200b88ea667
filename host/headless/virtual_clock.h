// The headless host's clock: deterministic, moved by the game's reads and by presented frames.
#pragma once
#include <cstdint>
#include "platform/device.h"

namespace headless {

// It starts at `start` ms. Every read returns the current value and then moves it on by 1 ms
// (Mended: a spin on a counter that only frames move would never end); every presented frame moves it on by one frame period: frame k
// ends at start + floor(k * 1000 / fps) + the reads so far. fps 0: frames add nothing.
class VirtualClock : public device::Clock {
 public:
  VirtualClock(uint32_t start, int fps) : now_(start), fps_(fps) {}
  uint32_t read() override;
  void frame() override;
  uint32_t peek() const { return now_; }
  void set(uint32_t ms) { now_ = ms; }
 private:
  uint32_t now_;
  int fps_;
  uint64_t frames_ = 0;
};

}  // namespace headless
