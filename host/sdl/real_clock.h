// The desktop's clock: the device's virtual millisecond counter (host/common/tick_counter.h) paced
// to real time, so a desktop session is the same as its headless replay, frame for frame.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "host/common/tick_counter.h"
#include "platform/device.h"

namespace sdlhost {

// The counter's milliseconds map onto real time from an anchor: counter value A + m is due at the
// anchor's real time + m ms. The counter never follows real time; the host waits for real time:
// - a presented frame waits (pace) until its end is due, so frames come at fps a second;
// - a read more than kAheadMs ahead of real time sleeps until it is due, so a spin on the counter
//   does not hold a core and a timed wait lasts its milliseconds of real time;
// - when real time is more than kStallMs ahead of the counter (a long load, a stall, a pause) the
//   anchor moves to now instead of rushing to catch up;
// - every sleep and every read calls `pump` when 10 ms of real time went by without one, so the
//   window answers (its close button) during the game's long waits.
class RealClock : public device::Clock {
 public:
  static constexpr int kAheadMs = 2;
  static constexpr int kStallMs = 100;
  RealClock(int fps, std::function<void()> pump) : counter_(0, fps), pump_(std::move(pump)) {}
  uint32_t read() override;
  void frame() override { counter_.frame(); }
  // Waits until the frame just presented is due in real time (or re-anchors after a stall).
  void pace();
  // The counter now (not a read).
  uint32_t peek() const { return counter_.peek(); }
  // The counter now is due now: after a pause, so the time paused is not rushed through.
  void reanchor();
  // The pump has just run.
  void pumped() { lastPump_ = Steady::now(); }
  // While paused the device runs nothing, so the counter stands still; resume() re-anchors, so
  // the time paused is not rushed through afterwards.
  void pause();
  void resume();

 private:
  using Steady = std::chrono::steady_clock;
  automation::TickCounter counter_;
  std::function<void()> pump_;
  Steady::time_point anchorReal_ = Steady::now();
  uint64_t anchorTick_ = 0;  // counter_.elapsed() at the anchor
  Steady::time_point lastPump_ = Steady::now();
  Steady::time_point due(uint64_t elapsed) const;
  // Sleeps (pumping every 10 ms) until real time reaches `when`.
  void sleepUntil(Steady::time_point when);
  // Re-anchors when real time is more than kStallMs past `elapsed`'s due time; otherwise sleeps
  // until it is due if it is more than `ahead` ms away.
  void catchUp(uint64_t elapsed, std::chrono::milliseconds ahead);
  bool paused_ = false;
};

}  // namespace sdlhost
