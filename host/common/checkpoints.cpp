// What differs between two records of a frame.
#include "host/common/checkpoints.h"

#include <cinttypes>
#include <cstdio>

namespace automation {
namespace {

std::string hex(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "%08" PRIx32, v);
  return s;
}

}  // namespace

std::string describeDifference(const FrameRecord& a, const FrameRecord& b) {
  std::string out;
  auto add = [&](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
  if (a.frame != b.frame)
    add("frame " + std::to_string(a.frame) + " then " + std::to_string(b.frame));
  if (a.tick != b.tick) add("tick " + std::to_string(a.tick) + " then " + std::to_string(b.tick));
  if (a.checksum != b.checksum) add("checksum " + hex(a.checksum) + " then " + hex(b.checksum));
  if (a.samples != b.samples || a.samplesCrc != b.samplesCrc)
    add("sound samples (" + std::to_string(a.samples) + " frames, crc " + hex(a.samplesCrc) +
        " then " + std::to_string(b.samples) + " frames, crc " + hex(b.samplesCrc) + ")");
  if (a.calls != b.calls || a.callsCrc != b.callsCrc)
    add("sound calls (" + std::to_string(a.calls) + ", crc " + hex(a.callsCrc) + " then " +
        std::to_string(b.calls) + ", crc " + hex(b.callsCrc) + ")");
  return out;
}

}  // namespace automation
