// The headless host: a deterministic virtual clock, scripted input, frame dumps, a trace and the
// sound library's mix rendered from the virtual clock. Used by the binary (--headless) and by
// in-process tests.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include "host/common/script.h"
#include "platform/device.h"

namespace headless {

// The virtual clock. It starts at `start` ms. Every read returns the current value and then moves
// it on by 1 ms (so a spin on the counter always ends); every presented frame moves it on by one
// frame period: frame k ends at start + floor(k * 1000 / fps) + the reads so far. fps 0: frames
// add nothing.
class VirtualClock : public device::Clock {
 public:
  explicit VirtualClock(uint32_t start = 0, int fps = 60) : now_(start), fps_(fps) {}
  uint32_t read() override;
  void frame() override;
  uint32_t peek() const { return now_; }
  void set(uint32_t ms) { now_ = ms; }
 private:
  uint32_t now_;
  int fps_;
  uint64_t frames_ = 0;
};

struct Options {
  int fps = 60;
  uint64_t maxFrames = 0;                                    // 0: no limit
  std::vector<automation::Event> script;
  std::vector<std::pair<uint64_t, std::string>> dumps;       // frame -> PNG file
  std::string tracePath;                                     // "" : no trace file
  std::string recordPath;
  std::string audioOut;                                      // WAV of the mix
  // Called when maxFrames is reached; default: the process ends with status 0.
  std::function<void()> onFrameLimit;
  // false: traceLines() stays empty (long runs of the binary need not keep every line).
  bool keepTrace = true;
};

class HeadlessHost : public device::Host {
 public:
  explicit HeadlessHost(Options options);
  ~HeadlessHost() override;
  // Creates the trace, recording and WAV files; false with a one-line reason. install() calls it
  // when it has not been called (and ends the process with status 2 when it fails).
  bool openOutputs(std::string* error);
  // Makes this the device's host and its clock; posts the frame-0 events.
  void install();
  // An action for onExit, after the trace and the audio are closed (e.g. removing a folder).
  void atExit(std::function<void()> action);
  void onFrame(uint64_t n) override;
  void onShowRequest() override;
  void onTrace(const std::string& line) override;
  void onExit(int code) override;
  VirtualClock& clock() { return clock_; }
  // Every trace line so far (also kept when no trace file is written).
  const std::vector<std::string>& traceLines() const { return trace_; }
  uint64_t showRequests() const { return showRequests_; }
 private:
  Options options_;
  VirtualClock clock_;
  std::vector<std::string> trace_;
  size_t nextEvent_ = 0;
  uint64_t showRequests_ = 0;
  uint64_t audioFramesRendered_ = 0;
  bool exited_ = false;
  void flushAudio();
  struct Files;
  Files* files_;
};

}  // namespace headless
