// The device's mix rendered up to its clock, one way for every output that takes it: the WAV of
// --audio-out, the viewer's pipe (--feed) and the clips (--export) render the same calls, and so
// the same samples.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace automation {

class MixRenderer {
 public:
  // The clock's reading when rendering starts (what the first catchUp counts from).
  explicit MixRenderer(uint32_t startTick = 0) : lastTick_(startTick) {}
  // Renders the mix from the last call up to the clock reading `tick` (modulo 2^32), in pieces of
  // at most 4,096 stereo frames, each handed to `take` (the samples, their count of frames) once
  // counted; a `take` that returns false stops the rendering there.
  void catchUp(uint32_t tick, const std::function<bool(const int16_t*, int)>& take);
  // The clock's milliseconds since the start, unwrapped; the frames rendered.
  uint64_t elapsedMs() const { return elapsedMs_; }
  uint64_t rendered() const { return rendered_; }

 private:
  uint32_t lastTick_;
  uint64_t elapsedMs_ = 0, rendered_ = 0;
  std::vector<int16_t> chunk_;
};

}  // namespace automation
