// --feed: the frames of a replay, from a given one on, with the sound of each, written to standard
// output for the desktop's replay viewer, whose window shows them (its device runs here, in a
// headless run of its own, so a seek back is a new run, the window and the sound device staying
// up). The run is unpaced; the pipe's reader paces it. Each frame is one record of
// host/common/feed_record.h, its sound rendered as --audio-out renders it.
#pragma once
#include <cstdint>
#include <vector>

#include "host/common/mix_render.h"

namespace clip {

class Feed {
 public:
  explicit Feed(uint64_t from) : from_(from) {}
  // Frame n was presented and the clock reads `tick`.
  void frame(uint64_t n, uint32_t tick);

 private:
  uint64_t from_;
  automation::MixRenderer mix_;
  std::vector<int16_t> sound_;
  std::vector<uint16_t> picture_;
  std::vector<unsigned char> record_;
};

}  // namespace clip
