// The desktop's clocks: the real millisecond counter behind GetTickCount, and the frame pacing.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/device.h"

namespace sdlhost {

// Milliseconds since it was made. A read in the same millisecond as the previous one gives up the
// processor for a moment, so the game's spins on the counter do not hold a core; and so the close
// button answers during the game's long waits, `pump` is called every 10 ms from here.
class RealClock : public device::Clock {
 public:
  explicit RealClock(std::function<void()> pump) : pump_(std::move(pump)) {}
  uint32_t read() override;
  uint32_t now() const;
  // The pump has just run.
  void pumped() { lastPump_ = now(); }
  // While paused the counter stands still; resume() takes the paused time out of it for good.
  void pause();
  void resume();

 private:
  using Steady = std::chrono::steady_clock;
  std::function<void()> pump_;
  Steady::time_point start_ = Steady::now();
  uint32_t lastRead_ = 0;
  bool readOnce_ = false;
  uint32_t lastPump_ = 0;
  bool paused_ = false;
  Steady::time_point pausedAt_;
};

// Frames at fps a second (0: unpaced). When the game falls more than 100 ms behind the frame
// deadlines (a long load, a stall) the pacing starts again from now instead of rushing frames to
// catch up.
class Pacer {
 public:
  explicit Pacer(int fps) : fps_(fps) {}
  // Waits until frame n is due.
  void wait(uint64_t n);

 private:
  using Steady = std::chrono::steady_clock;
  int fps_;
  Steady::time_point start_;
  uint64_t startFrame_ = 0;
  bool started_ = false;
};

}  // namespace sdlhost
