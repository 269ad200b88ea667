// The desktop's real time.
#include "host/sdl/real_clock.h"

#include <chrono>
#include <thread>

namespace sdlhost {
namespace {

automation::RealTime steadyTime() {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point start = Steady::now();
  return {
      [start] { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); },
      [](double ms) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
      }};
}

}  // namespace

RealClock::RealClock(int fps, std::function<void()> pump)
    : PacedClock(fps, steadyTime(), std::move(pump)) {}

}  // namespace sdlhost
