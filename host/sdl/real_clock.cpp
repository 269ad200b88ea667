// The desktop's clock: the virtual counter paced to real time.
#include "host/sdl/real_clock.h"

#include <algorithm>
#include <thread>

namespace sdlhost {

RealClock::Steady::time_point RealClock::due(uint64_t elapsed) const {
  return anchorReal_ + std::chrono::milliseconds(static_cast<int64_t>(elapsed - anchorTick_));
}

void RealClock::reanchor() {
  anchorReal_ = Steady::now();
  anchorTick_ = counter_.elapsed();
}

void RealClock::sleepUntil(Steady::time_point when) {
  constexpr auto kPumpEvery = std::chrono::milliseconds(10);
  for (auto now = Steady::now(); now < when; now = Steady::now()) {
    if (now - lastPump_ >= kPumpEvery) pump_();
    std::this_thread::sleep_until(std::min(when, now + kPumpEvery));
  }
}

void RealClock::catchUp(uint64_t elapsed, std::chrono::milliseconds ahead) {
  auto now = Steady::now();
  auto when = due(elapsed);
  if (now > when + std::chrono::milliseconds(kStallMs)) {
    anchorReal_ = now;
    anchorTick_ = elapsed;
  } else if (when > now + ahead) {
    sleepUntil(when);
  }
  if (Steady::now() - lastPump_ >= std::chrono::milliseconds(10)) pump_();
}

void RealClock::pause() { paused_ = true; }

void RealClock::resume() {
  if (!paused_) return;
  paused_ = false;
  reanchor();
}

uint32_t RealClock::read() {
  uint64_t elapsed = counter_.elapsed();
  uint32_t value = counter_.read();
  catchUp(elapsed, std::chrono::milliseconds(kAheadMs));
  return value;
}

void RealClock::pace() { catchUp(counter_.elapsed(), std::chrono::milliseconds(0)); }

}  // namespace sdlhost
