// Checkpoints: the whole device held at a frame boundary, from which it runs again exactly as it
// ran the first time. Natively a checkpoint is a forked copy of the device's process
// (host/headless/fork_checkpoints.h), behind this interface. The page holds the same thing its own
// way (host/web/checkpoints.js: a copy of the device's instance's linear memory and the state that
// holds its suspension, restored into the same instance); it does not go through this interface,
// since there the run goes back and carries on where here a copy runs again beside the run.
//
// A checkpoint is taken only at a frame boundary, inside the host's onFrame once the frame's
// input is posted (or, for frame 0, once the script's frame-0 events are): the game is then
// stopped in the host, and everything that decides what it does next is the device's state and
// the host's (the tick counter, the script's cursor and pending tap releases, the sound render
// position), all of which the checkpoint holds.
//
// Running again is for checking (--sync-test); a resumed copy carries on as the run (the viewer's
// seeks, host/feed/feed.h). From the checkpoint of frame `from` the device runs frames
// from+1..to with the same input, silently (no trace, recording, dump, sound file or message;
// nothing that ends the run runs its exit path), and hands back what each frame showed. The run
// that asked is left as it was: natively the copy runs in its own process while the run waits.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/common/failure.h"

namespace automation {

// What a frame showed, as the checks compare it: the device's tick at the frame, the screen's
// checksum (the trace's), the mix rendered at the frame (its stereo frames and the CRC of its
// bytes) and the sound library's calls since the frame before (their count and the CRC of their
// trace lines).
struct FrameRecord {
  uint64_t frame = 0;
  uint32_t tick = 0;
  uint32_t checksum = 0;
  uint32_t samples = 0, samplesCrc = 0;
  uint32_t calls = 0, callsCrc = 0;
  bool operator==(const FrameRecord& o) const {
    return frame == o.frame && tick == o.tick && checksum == o.checksum && samples == o.samples &&
           samplesCrc == o.samplesCrc && calls == o.calls && callsCrc == o.callsCrc;
  }
  bool operator!=(const FrameRecord& o) const { return !(*this == o); }
};

// What differs between the first run's record and the run again's: "tick 1234 then 1235,
// checksum 0a1b2c3d then 4e5f6a7b, sound samples (735 frames, crc 01234567 then 736 frames, crc
// 89abcdef), sound calls (1, crc ... then 0, crc ...)"; "" when they are equal.
std::string describeDifference(const FrameRecord& first, const FrameRecord& again);

class Checkpoints {
 public:
  virtual ~Checkpoints() = default;

  // The run's side.
  //
  // Takes a checkpoint of the device as it is now, at the boundary after frame n (a later take of
  // the same frame replaces it). A failure (no process could be made) is a runtime one.
  virtual Outcome take(uint64_t n) = 0;
  // Runs the device again from the checkpoint of frame `from` through frame `to` (> from), the
  // records of frames from+1..to in *out, in order; fewer when the run again ended before `to` (the
  // game's own end, a crash). The checkpoint is used up: a checkpoint runs again once.
  virtual Outcome runAgain(uint64_t from, uint64_t to, std::vector<FrameRecord>* out) = 0;
  // Lets go of every checkpoint of a frame before n (all: UINT64_MAX).
  virtual void release(uint64_t before) = 0;
  // The memory a held checkpoint keeps for itself (natively the pages its copy no longer shares
  // with the run: those the run wrote since), in bytes; 0 when unknown.
  virtual uint64_t bytesHeld(uint64_t n) const = 0;

  // The side that runs again (the host's frame loop).
  //
  // Whether this is a run again from a checkpoint (natively: the copy's process, once resumed).
  virtual bool runningAgain() const = 0;
  // A frame of the run again has been shown: its record goes to the run that asked. At the last
  // frame asked for the run again ends there (it never returns).
  virtual void ranFrame(const FrameRecord& r) = 0;
  // The run again ends before its last frame (the game ended it): never returns.
  [[noreturn]] virtual void endAgain() = 0;

  // What the host does as a run again starts, in the copy, before its first frame: go silent
  // (the session, the sound file), and tests' planted faults. Given the checkpoint's frame.
  void onRunAgain(std::function<void(uint64_t from)> f) { onRunAgain_ = std::move(f); }

 protected:
  std::function<void(uint64_t)> onRunAgain_;
};

}  // namespace automation
