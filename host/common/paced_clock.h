// The device's millisecond counter (host/common/tick_counter.h) paced to real time: the clock of
// the hosts a person plays on, the desktop's (host/sdl/real_clock.h) and the browser's (host/web).
// Each gives its real time; the rule is this one:
// - the counter's milliseconds map onto real time from an anchor: counter value A + m is due at
//   the anchor's real time + m ms. The counter never follows real time; the host waits for it:
// - a presented frame waits (pace) until its end is due, so frames come at fps a second;
// - a read more than kAheadMs ahead of real time sleeps until it is due, so a spin on the counter
//   does not hold a core (or the browser) and a timed wait lasts its milliseconds of real time;
// - when real time is more than kStallMs past the counter (a long load, a stall, a tab the browser
//   slowed) the anchor moves to now instead of rushing to catch up; so does the end of a pause;
// - every sleep and every read calls `pump` when kPumpEveryMs of real time went by without one, so
//   the host answers (its close button, the page's keys) during the game's long waits;
// - unpaced (a network session catching up with frames the other side played long ago), nothing
//   waits for real time: reads and frames go as fast as the device does, the counter by the same
//   rule, the pump as before; pacing resumes from now when it ends.
#pragma once
#include <cstdint>
#include <functional>

#include "host/common/tick_counter.h"
#include "platform/device.h"

namespace automation {

// Real time as a host has it.
struct RealTime {
  std::function<double()> now;           // milliseconds from any origin, never going down
  std::function<void(double ms)> sleep;  // lets about ms pass (the processor, the browser)
};

class PacedClock : public device::Clock {
 public:
  static constexpr double kAheadMs = 2;
  static constexpr double kStallMs = 100;
  static constexpr double kPumpEveryMs = 10;
  PacedClock(int fps, RealTime real, std::function<void()> pump);
  uint32_t read() override;
  void frame() override { counter_.frame(); }
  // Waits until the frame just presented is due in real time (or re-anchors after a stall).
  // False when it was due already and nothing slept.
  bool pace();
  // The counter now (not a read).
  uint32_t peek() const { return counter_.peek(); }
  // The counter now is due now: after a pause, so the time paused is not rushed through.
  void reanchor();
  // Every frame from now on is due `ms` later (a network session whose side ran ahead of the
  // other's and waited that long: its next frames are not rushed through, so the two sides keep
  // together rather than wait on every frame).
  void slip(double ms) { anchorReal_ += ms; }
  // The pump has just run.
  void pumped() { lastPump_ = real_.now(); }
  // While paused the device runs nothing, so the counter stands still; resume() re-anchors, so
  // the time paused is not rushed through afterwards.
  void pause() { paused_ = true; }
  void resume();
  // While on, no read or frame waits for real time; off again re-anchors (the frames after it are
  // paced from now, not rushed to make up for the time the catch-up saved).
  void unpaced(bool on);
  bool unpaced() const { return unpaced_; }

 private:
  TickCounter counter_;
  RealTime real_;
  std::function<void()> pump_;
  double anchorReal_;
  uint64_t anchorTick_ = 0;  // counter_.elapsed() at the anchor
  double lastPump_;
  bool paused_ = false;
  bool unpaced_ = false;
  double due(uint64_t elapsed) const {
    return anchorReal_ + static_cast<double>(elapsed - anchorTick_);
  }
  // Sleeps (pumping every kPumpEveryMs) until real time reaches `when`; whether it slept.
  bool sleepUntil(double when);
  // Re-anchors when real time is more than kStallMs past `elapsed`'s due time; otherwise sleeps
  // until it is due if it is more than `ahead` ms away. Whether it slept.
  bool catchUp(uint64_t elapsed, double ahead);
};

}  // namespace automation
