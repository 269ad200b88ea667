// The headless host's clock: the device's virtual millisecond counter (host/common/tick_counter.h),
// unpaced: a run goes as fast as the machine allows and gives the same counter on every machine.
#pragma once
#include <cstdint>

#include "host/common/tick_counter.h"
#include "platform/device.h"

namespace headless {

// It starts at `start` ms; reads and presented frames move it by the rule of TickCounter.
class VirtualClock : public device::Clock {
 public:
  VirtualClock(uint32_t start, int fps) : counter_(start, fps) {}
  uint32_t read() override { return counter_.read(); }
  void frame() override { counter_.frame(); }
  uint32_t peek() const { return counter_.peek(); }
  // Tests: the counter reads ms from now on (TickCounter::set).
  void set(uint32_t ms) { counter_.set(ms); }

 private:
  automation::TickCounter counter_;
};

}  // namespace headless
