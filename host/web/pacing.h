// The browser host's clock rule and input rule, apart from the browser so native tests run them.
//
// The clock: the device's counter is a virtual counter paced to real time. Every read returns the
// counter and moves it on by 1 ms; a presented frame ends at the later of the counter now and the
// previous frame's end plus one period (the periods of fps F being the steps of floor(k*1000/F),
// as on the headless clock, so 30 fps gives 33, 33, 34, ...). The counter never looks at real
// time, so a session is reproducible from its input alone; real time only decides how long the
// host sleeps: whenever the counter runs ahead of the real time since the start, the host sleeps
// (yields to the browser) until real time catches up.
//
// Choices made here: when real time runs more than 100 ms ahead of the counter (a stall, a tab the
// browser slowed), pacing starts again from now instead of rushing frames to catch up, as the
// desktop does; a pause takes its length out of real time the same way (skipRealTime).
//
// The input: a key released before the device has presented one frame with it down stays down
// until that frame has been presented; then the key-up is delivered (KeyHold).
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "platform/device.h"

namespace webhost {

class PacedClock : public device::Clock {
 public:
  using Now = std::function<double()>;        // real time in milliseconds, never going down
  using Sleep = std::function<void(double)>;  // yields to the browser for about this long (0: once)

  PacedClock(int fps, Now now, Sleep sleep)
      : fps_(fps), now_(std::move(now)), sleep_(std::move(sleep)), origin_(now_()) {}

  // The counter, then 1 ms more; sleeps while the counter is ahead of real time.
  uint32_t read() override {
    uint32_t value = counter();
    ++elapsed_;
    double ahead = static_cast<double>(elapsed_) - (now_() - origin_);
    if (ahead > 0) sleep_(ahead);
    return value;
  }

  // A frame has been presented: it ends at the later of the counter and the last end + a period.
  void frame() override {
    uint64_t periodEnd = lastEnd_;
    if (fps_ > 0) {
      uint64_t before = frames_ * 1000 / static_cast<uint64_t>(fps_);
      periodEnd += (frames_ + 1) * 1000 / static_cast<uint64_t>(fps_) - before;
    }
    ++frames_;
    elapsed_ = elapsed_ > periodEnd ? elapsed_ : periodEnd;
    lastEnd_ = elapsed_;
  }

  // Sleeps until real time reaches the counter (the end of the frame just presented), yielding at
  // least once. Restarts the pacing from now when real time is more than 100 ms ahead.
  void pace() {
    double ahead = static_cast<double>(elapsed_) - (now_() - origin_);
    if (ahead < -kMaxLagMs) {
      origin_ -= ahead;  // real time ahead: the counter's now is real time's now again
      ahead = 0;
    }
    sleep_(ahead > 0 ? ahead : 0);
  }

  // Real time that does not count (a pause): the counter stays where it was.
  void skipRealTime(double ms) { origin_ += ms; }

  uint32_t counter() const { return static_cast<uint32_t>(elapsed_); }  // wraps at 2^32
  uint64_t elapsed() const { return elapsed_; }

  static constexpr double kMaxLagMs = 100;

 private:
  int fps_;
  Now now_;
  Sleep sleep_;
  double origin_;         // real time at which the counter read 0
  uint64_t elapsed_ = 0;  // the counter, not wrapped
  uint64_t lastEnd_ = 0;  // where the last frame ended
  uint64_t frames_ = 0;
};

// The minimum key hold. `presented` is the number of frames the device has presented so far.
class KeyHold {
 public:
  using Post = std::function<void(bool down, int code)>;
  explicit KeyHold(Post post) : post_(std::move(post)) {}

  // Posts the key-down (a key already down repeats, as a held key does on the device).
  void down(int code, uint64_t presented) {
    post_(true, code);
    auto it = keys_.find(code);
    if (it == keys_.end() || it->second.upHeld) keys_[code] = Key{presented, false};
  }

  // Posts the key-up, or holds it back while no frame has been presented since the key went down.
  void up(int code, uint64_t presented) {
    auto it = keys_.find(code);
    if (it != keys_.end() && it->second.downAt == presented) {
      it->second.upHeld = true;
      return;
    }
    if (it != keys_.end()) keys_.erase(it);
    post_(false, code);  // a key-up of a key we never saw go down passes as it is
  }

  // A frame has been presented: the key-ups held back for it are delivered.
  void framePresented(uint64_t presented) {
    for (auto it = keys_.begin(); it != keys_.end();) {
      if (it->second.upHeld && presented > it->second.downAt) {
        post_(false, it->first);
        it = keys_.erase(it);
      } else {
        ++it;
      }
    }
  }

  bool isDown(int code) const { return keys_.count(code) != 0; }

 private:
  struct Key {
    uint64_t downAt;  // frames presented when the key went down
    bool upHeld;      // released, its key-up waiting for a frame
  };
  Post post_;
  std::map<int, Key> keys_;
};

}  // namespace webhost
