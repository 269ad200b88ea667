// The reference every benchmark is reported against: a block copy of one 240 x 320 screen
// (153,600 bytes) measured again right after the benchmark's loop, so both see the same machine.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
constexpr size_t kScreenCopyBytes = 240 * 320 * 2;

// The median of 9 batches of 100 copies, in seconds per copy.
inline double memcpySeconds() {
  static std::vector<uint8_t> from(kScreenCopyBytes, 0x5A), to(kScreenCopyBytes);
  std::vector<double> batches;
  for (int batch = 0; batch < 9; ++batch) {
    const auto t0 = Clock::now();
    for (int i = 0; i < 100; ++i) {
      std::memcpy(to.data(), from.data(), kScreenCopyBytes);
      benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> d = Clock::now() - t0;
    batches.push_back(d.count() / 100);
  }
  std::sort(batches.begin(), batches.end());
  return batches[batches.size() / 2];
}

// x_memcpy: the benchmark's own time per iteration (wall clock over the whole loop, or the sum
// of the manual times) over the reference copy's; memcpy_ns: that reference.
inline void reportRatio(benchmark::State& state, double seconds) {
  if (state.iterations() == 0) return;
  const double reference = memcpySeconds();
  state.counters["x_memcpy"] = seconds / static_cast<double>(state.iterations()) / reference;
  state.counters["memcpy_ns"] = reference * 1e9;
}

class LoopTimer {
 public:
  LoopTimer() { start_ = Clock::now(); }
  double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  Clock::time_point start_;
};

}  // namespace bench
