// The replay viewers' speeds and clock.
#include "host/common/viewer_clock.h"

#include <cinttypes>
#include <cstdio>

namespace automation {

std::string speedText(int k) {
  if (k >= 0) return std::to_string(1 << k) + "x";
  return "1/" + std::to_string(1 << -k) + "x";
}

std::string clockText(uint64_t ms) {
  const uint64_t cs = ms / 10;
  char text[48];
  std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ".%02" PRIu64, cs / 6000, cs / 100 % 60,
                cs % 100);
  return text;
}

}  // namespace automation
