// A source of each frame's input shared with other machines (the network session, host/net): the
// session hands it this side's input and gets back what every side posts after the frame.
#pragma once
#include <cstdint>
#include <vector>

#include "host/common/script.h"

namespace automation {

class LockstepSource {
 public:
  virtual ~LockstepSource() = default;
  // Frame n (n >= 1) is confirmed: its check, the counter and the screen's checksum the other
  // side compares, as its trace line says them. Given once a frame, in order, before the
  // frame's exchange().
  virtual void check(uint64_t n, uint32_t tick, uint32_t crc) { (void)n, (void)tick, (void)crc; }
  // Frame n was presented (n 0: before the program starts) and `local` is this side's input taken
  // after it. Returns the events to post after frame n, in order; may wait for the other side.
  // When the session ends here its host is told and ends the run (the device's exit); a source
  // whose host does not returns nothing from then on.
  virtual std::vector<Event> exchange(uint64_t n, std::vector<Event> local) = 0;
  // Frame n (its counter `tick`) is about to be presented, before its trace line: a session may
  // wait here for the other side, and end the run when the other side ended before this frame
  // (what the device does after the last frame's input, an EXIT, has run first).
  virtual void presenting(uint64_t n, uint32_t tick) { (void)n, (void)tick; }
  // The run ends with `code` (before its trace's last line): the other side is told.
  virtual void finish(int code) = 0;
};

}  // namespace automation
