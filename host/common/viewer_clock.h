// The replay viewers' speeds and clock, in one place: the desktop viewer's bar and pace come from
// here, and the page's (web/viewer.js) are held to this table by tests/web/viewer_test.cpp.
#pragma once
#include <cstdint>
#include <string>

namespace automation {

// The speeds: 2^k times real time, k from -3 (1/8x) to 4 (16x); `[` halves, `]` doubles.
constexpr int kSlowest = -3, kFastest = 4;
inline int slower(int k) { return k > kSlowest ? k - 1 : k; }
inline int faster(int k) { return k < kFastest ? k + 1 : k; }
// "1/8x", "1/2x", "1x", "16x".
std::string speedText(int k);
// The device's clock at a frame (what the session had lasted then), "M:SS.CC": minutes, seconds
// and hundredths, the hundredths cut (not rounded).
std::string clockText(uint64_t ms);
// How far the device's clock has gone `ms` milliseconds of real time after playing started at
// speed 2^k. Frame n is on the screen while the clock runs from the frame before's end to its own
// (as the desktop paced it: a wait of the game that presented nothing lasts its length).
inline uint64_t clockDue(double ms, int k) {
  double scale = k >= 0 ? double(1 << k) : 1.0 / double(1 << -k);
  return static_cast<uint64_t>(ms * scale + 1e-9);
}

}  // namespace automation
