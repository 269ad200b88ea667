// The headless host: a deterministic virtual clock, scripted input, frame dumps, a trace and the
// sound library's mix rendered from the virtual clock. Used by the binary (--headless) and by
// in-process tests.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/common/automated_host.h"
#include "host/headless/virtual_clock.h"
#include "host/headless/wav_file.h"

namespace headless {

// Whether traceLines() keeps every line (tests) or stays empty (long runs of the binary).
enum class KeepTrace { Yes, No };

class HeadlessHost : public automation::AutomatedHost {
 public:
  explicit HeadlessHost(const automation::Options& options, automation::SessionHooks hooks = {},
                        KeepTrace keep = KeepTrace::Yes, automation::ExitPath* exitPath = nullptr);
  ~HeadlessHost() override;
  // Creates the trace, recording and WAV files; a usage failure names the option and the file.
  automation::Outcome open();
  // Makes this the device's host and its clock and posts the frame-0 events; opens the files first
  // when open() was not called, and fails (installing nothing) as open() does.
  automation::Outcome install();
  void onFrame(uint64_t n) override;
  void onShowRequest() override;
  VirtualClock& clock() { return clock_; }
  // Called at every presented frame n, once its trace line and dumps are done and before its
  // events are posted, with the clock's reading (the clip export's frames and sound).
  void onPresented(std::function<void(uint64_t n, uint32_t tick)> f) { presented_ = std::move(f); }
  // Every trace line so far (also kept when no trace file is written).
  const std::vector<std::string>& traceLines() const { return trace_; }
  uint64_t showRequests() const { return showRequests_; }

 private:
  std::string audioOut_;
  VirtualClock clock_;
  WavFile wav_;
  std::vector<std::string> trace_;
  uint64_t showRequests_ = 0;
  std::function<void(uint64_t, uint32_t)> presented_;
  bool opened_ = false;
};

}  // namespace headless
