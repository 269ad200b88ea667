#include "host/sdl/viewer_bar.h"

#include <algorithm>

#include "host/common/picture.h"
#include "host/common/viewer_clock.h"
#include "host/sdl/overlay.h"

namespace sdlhost {
namespace {

constexpr int kW = picture::kWidth, kH = picture::kHeight;
constexpr int kBarTop = 294, kTrackY = 308, kTrackX0 = 6, kTrackX1 = 234;
constexpr uint32_t kBarBack = 0xD0000010, kTrack = 0xFF303850, kDone = 0xFF30C0F0,
                   kStart = 0xFF40E060, kEnd = 0xFFF04040, kText = 0xFFFFFFFF, kHead = 0xFFFFE040;

void fillRect(std::vector<uint32_t>& argb, int x, int y, int w, int h, uint32_t c) {
  for (int j = std::max(0, y); j < std::min(kH, y + h); ++j)
    for (int i = std::max(0, x); i < std::min(kW, x + w); ++i) argb[j * kW + i] = c;
}

int trackX(uint64_t frame, uint64_t length) {
  if (length <= 1) return kTrackX0;
  return kTrackX0 + static_cast<int>((frame - 1) * (kTrackX1 - kTrackX0) / (length - 1));
}

}  // namespace

std::string barText(uint64_t frame, uint64_t length, uint32_t tick, int k, bool paused) {
  return std::to_string(frame) + "/" + std::to_string(length) + "  " + automation::clockText(tick) +
         "  " + (paused ? "PAUSE " : "") + automation::speedText(k);
}

std::vector<uint32_t> drawBar(uint64_t frame, uint64_t length, uint32_t tick, int k, bool paused,
                              const automation::MatchMarks& marks) {
  std::vector<uint32_t> argb(picture::kPixels, 0);
  fillRect(argb, 0, kBarTop, kW, kH - kBarTop, kBarBack);
  drawText(argb.data(), 6, kBarTop + 4, barText(frame, length, tick, k, paused).c_str(), kText);
  fillRect(argb, kTrackX0, kTrackY, kTrackX1 - kTrackX0 + 1, 4, kTrack);
  fillRect(argb, kTrackX0, kTrackY, trackX(frame, length) - kTrackX0 + 1, 4, kDone);
  for (uint64_t s : marks.starts) fillRect(argb, trackX(s, length), kTrackY - 3, 1, 10, kStart);
  for (uint64_t e : marks.ends) fillRect(argb, trackX(e, length), kTrackY - 3, 1, 10, kEnd);
  fillRect(argb, trackX(frame, length) - 1, kTrackY - 4, 3, 12, kHead);
  return argb;
}

bool onBar(int y) { return y >= kBarTop && y < kH; }

uint64_t barFrameAt(int x, uint64_t length) {
  int at = std::clamp(x, kTrackX0, kTrackX1);
  return 1 + (length - 1) * static_cast<uint64_t>(at - kTrackX0) / (kTrackX1 - kTrackX0);
}

}  // namespace sdlhost
