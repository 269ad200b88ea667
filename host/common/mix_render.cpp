// The mix rendered up to the clock.
#include "host/common/mix_render.h"

#include <algorithm>

#include "platform/device.h"

namespace automation {
namespace {

// The size of each render: the pieces are part of what the mix makes of them, so it never varies.
constexpr int kChunkFrames = 4096;

}  // namespace

void MixRenderer::catchUp(uint32_t tick, const std::function<bool(const int16_t*, int)>& take) {
  elapsedMs_ += static_cast<uint32_t>(tick - lastTick_);  // modulo 2^32
  lastTick_ = tick;
  const uint64_t due = elapsedMs_ * device::kAudioRate / 1000;
  chunk_.resize(kChunkFrames * 2);
  while (rendered_ < due) {
    int count = static_cast<int>(std::min<uint64_t>(kChunkFrames, due - rendered_));
    device::renderAudio(chunk_.data(), count);
    rendered_ += count;
    if (!take(chunk_.data(), count)) return;
  }
}

}  // namespace automation
