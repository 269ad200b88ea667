// The desktop's clocks.
#include "host/sdl/real_clock.h"

#include <thread>

namespace sdlhost {

uint32_t RealClock::now() const {
  auto t = paused_ ? pausedAt_ : Steady::now();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t - start_).count());
}

void RealClock::pause() {
  if (paused_) return;
  paused_ = true;
  pausedAt_ = Steady::now();
}

void RealClock::resume() {
  if (!paused_) return;
  paused_ = false;
  start_ += Steady::now() - pausedAt_;
}

uint32_t RealClock::read() {
  uint32_t t = now();
  if (readOnce_ && t == lastRead_) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    t = now();
  }
  readOnce_ = true;
  lastRead_ = t;
  if (static_cast<uint32_t>(t - lastPump_) >= 10) pump_();
  return t;
}

void Pacer::wait(uint64_t n) {
  if (fps_ <= 0) return;
  auto t = Steady::now();
  auto due = [&]() {
    return start_ + std::chrono::nanoseconds((n - startFrame_) * 1000000000ull /
                                             static_cast<uint64_t>(fps_));
  };
  if (!started_ || t > due() + std::chrono::milliseconds(100)) {
    started_ = true;
    start_ = t;
    startFrame_ = n;
    return;
  }
  std::this_thread::sleep_until(due());
}

}  // namespace sdlhost
