// The device's millisecond counter (GetTickCount), one rule for both hosts.
//
// The counter is virtual: only the game's reads and its presented frames move it, never the host's
// real time, so a session is the same on every host and machine.
//   - It starts at `start` (0 in the program).
//   - Every read returns the current value C, then C becomes C + 1.
//   - Frame k (k = 1, 2, ...) has the period d(k) = floor(k * 1000 / fps) - floor((k - 1) * 1000
//     / fps) ms: at 30 fps 33, 33, 34, 33, 33, 34, ...; at 60 fps 16, 17, 17, ... So k frames
//     without reads take exactly floor(k * 1000 / fps) ms and no rounding accumulates.
//   - When frame k is presented the counter becomes E(k) = max(C, E(k - 1) + d(k)), E(0) = start:
//     a frame ends one period after the previous frame's end, or at the counter now when the game's
//     reads have already taken it past that.
//   - fps 0: d(k) = 0, frames add nothing.
//   - The counter itself counts on without bound; the device reads it modulo 2^32.
// The desktop and the browser map this counter onto real time and sleep until real time catches
// up with it (host/common/paced_clock.h); headless it runs unpaced.
#pragma once
#include <cstdint>

namespace automation {

class TickCounter {
 public:
  TickCounter(uint32_t start, int fps) : origin_(start), fps_(fps < 0 ? 0 : fps) {}
  // A read: the value now, then one millisecond on.
  uint32_t read() { return static_cast<uint32_t>(origin_ + elapsed_++); }
  // Frame k = frames() + 1 is presented: the counter becomes E(k).
  void frame();
  // The value now, without moving it (not a read).
  uint32_t peek() const { return static_cast<uint32_t>(origin_ + elapsed_); }
  // Milliseconds the counter has moved since the start (does not wrap).
  uint64_t elapsed() const { return elapsed_; }
  uint64_t frames() const { return frames_; }
  // Tests: the counter reads ms from now on. A relabelling, not time passing: the frames that
  // follow keep their periods after the frame ends already reached.
  void set(uint32_t ms) { origin_ = ms - static_cast<uint32_t>(elapsed_); }

 private:
  uint32_t origin_;  // the value read at elapsed_ 0, modulo 2^32
  int fps_;
  uint64_t elapsed_ = 0;  // C - start
  uint64_t lastEnd_ = 0;  // E(frames_) - start
  uint64_t frames_ = 0;
};

}  // namespace automation
