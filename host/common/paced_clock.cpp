// The virtual counter paced to real time.
#include "host/common/paced_clock.h"

#include <algorithm>

namespace automation {

PacedClock::PacedClock(int fps, RealTime real, std::function<void()> pump)
    : counter_(0, fps), real_(std::move(real)), pump_(std::move(pump)) {
  anchorReal_ = lastPump_ = real_.now();
}

void PacedClock::reanchor() {
  anchorReal_ = real_.now();
  anchorTick_ = counter_.elapsed();
}

void PacedClock::resume() {
  if (!paused_) return;
  paused_ = false;
  reanchor();
}

bool PacedClock::sleepUntil(double when) {
  bool slept = false;
  for (double now = real_.now(); now < when; now = real_.now()) {
    if (now - lastPump_ >= kPumpEveryMs) pump_();
    // Mended: a step never sleeps past the next answer's time (a read's few milliseconds ahead,
    // slept whole from 9 ms after the last answer, left the window unanswered for 12).
    double step = std::min(when - now, kPumpEveryMs);
    const double untilAnswer = lastPump_ + kPumpEveryMs - now;
    if (untilAnswer > 0) step = std::min(step, untilAnswer);
    real_.sleep(step);
    slept = true;
  }
  return slept;
}

void PacedClock::unpaced(bool on) {
  if (on == unpaced_) return;
  unpaced_ = on;
  if (!on) reanchor();
}

bool PacedClock::catchUp(uint64_t elapsed, double ahead) {
  if (unpaced_) {
    if (real_.now() - lastPump_ >= kPumpEveryMs) pump_();
    return false;
  }
  double now = real_.now();
  double when = due(elapsed);
  bool slept = false;
  if (now > when + kStallMs) {
    anchorReal_ = now;
    anchorTick_ = elapsed;
  } else if (when > now + ahead) {
    slept = sleepUntil(when);
  }
  if (real_.now() - lastPump_ >= kPumpEveryMs) pump_();
  return slept;
}

uint32_t PacedClock::read() {
  uint64_t elapsed = counter_.elapsed();
  uint32_t value = counter_.read();
  catchUp(elapsed, kAheadMs);
  return value;
}

bool PacedClock::pace() { return catchUp(counter_.elapsed(), 0); }

}  // namespace automation
