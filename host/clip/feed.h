// --feed: the frames of a replay, from a given one on, with the sound of each, written to standard
// output for the desktop's replay viewer, whose window shows them (its device runs here, in a
// headless run of its own, so a seek back is a new run, the window and the sound device staying
// up). The run is unpaced; the pipe's reader paces it.
//
// Each frame is a record: "ZFRM", then the frame number, the clock's reading and the count of
// sound frames that follow the picture (three 32-bit little-endian values), the picture (240x320
// RGB565, little-endian) and the sound rendered up to that frame since the frame before (stereo
// 16-bit samples at 22050 Hz, little-endian), exactly as --audio-out renders it.
#pragma once
#include <cstdint>
#include <vector>

namespace clip {

constexpr int kFeedHeader = 16;

class Feed {
 public:
  explicit Feed(uint64_t from) : from_(from) {}
  // Frame n was presented and the clock reads `tick`.
  void frame(uint64_t n, uint32_t tick);

 private:
  uint64_t from_;
  uint32_t lastTick_ = 0;
  uint64_t elapsedMs_ = 0, rendered_ = 0;
  std::vector<int16_t> sound_;
  std::vector<uint16_t> picture_;
  std::vector<unsigned char> record_;
};

}  // namespace clip
