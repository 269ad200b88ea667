// The latency the relay adds to a forwarded message, from reading it to writing it to a receiver,
// as /status shows it (added_latency_ms): counted in 10 us steps up to 100 ms (the last step holds
// the rest).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace relay {

struct AddedLatency {
  static constexpr int64_t kStepNs = 10'000;
  std::vector<uint64_t> counts = std::vector<uint64_t>(10'000, 0);
  uint64_t total = 0;
  void add(int64_t ns) {
    ++counts[static_cast<size_t>(std::clamp<int64_t>(ns / kStepNs, 0, counts.size() - 1))];
    ++total;
  }
  double percentileMs(double q) const {
    uint64_t seen = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      seen += counts[i];
      if (total && seen >= q * total) return (i + 1) * kStepNs / 1e6;
    }
    return 0;
  }
  // Its member of /status's JSON.
  std::string json() const {
    char text[160];
    std::snprintf(
        text, sizeof text,
        "\"added_latency_ms\":{\"forwarded\":%llu,\"p50\":%.2f,\"p99\":%.2f,\"p999\":%.2f}",
        static_cast<unsigned long long>(total), percentileMs(0.5), percentileMs(0.99),
        percentileMs(0.999));
    return text;
  }
};

}  // namespace relay
