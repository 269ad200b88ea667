// The headless host: a deterministic virtual clock, scripted input, frame dumps, a trace and the
// sound library's mix rendered from the virtual clock. Used by the binary (--headless) and by
// in-process tests.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/common/automated_host.h"
#include "host/common/checkpoints.h"
#include "host/common/mix_render.h"
#include "host/common/sync_check.h"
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
  void onTrace(const std::string& line) override;
  void onExit(int code) override;
  // --sync-test K (before install()): every frame from K on is run again from the checkpoint
  // taken K frames before, through `checkpoints`, and compared (sync_check.h); a difference ends
  // the run with "out of sync at frame N: ..." and status 4. The trace, recording and WAV are the
  // ordinary run's. In a test build ZYRN_TEST_CHECKPOINT_FAULT=WHAT:FRAME plants a fault in the
  // copy run again from frame FRAME's checkpoint, to see it caught: "tick" moves the tick counter
  // 1 ms on, "sound" renders one stereo frame of the mix more (the render position).
  void checkSync(int k, std::unique_ptr<automation::Checkpoints> checkpoints);
  VirtualClock& clock() { return clock_; }
  // From now on the run writes nothing: a copy resumed from a checkpoint (host/feed/feed.h).
  void silence() {
    session().silence();
    wav_.silence();
  }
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
  // --sync-test: the checkpoints, the check, the mix rendered for it when no WAV renders it, and
  // what the frame being made has shown so far.
  std::unique_ptr<automation::Checkpoints> checkpoints_;
  std::unique_ptr<automation::SyncCheck> sync_;
  automation::MixRenderer syncMix_;
  automation::FrameRecord shown_;
  void renderSound();
  void holdCheckpoint(uint64_t n);
  void plantFault(uint64_t from);
};

}  // namespace headless
