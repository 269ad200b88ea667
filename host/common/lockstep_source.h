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
  // Frame n was presented (its counter and screen checksum; n 0: before the program starts) and
  // `local` is this side's input taken after it. Returns the events to post after frame n, in
  // order; may wait for the other side, and may end the run (ce::exit) when the session ends.
  virtual std::vector<Event> exchange(uint64_t n, uint32_t tick, uint32_t crc,
                                      std::vector<Event> local) = 0;
  // Frame n is about to be presented (before its trace line): a session whose other side ended
  // before it ends the run here (what its own device does after the last frame's input, an EXIT,
  // runs first).
  virtual void presenting(uint64_t n) { (void)n; }
  // The run ends with `code` (before its trace's last line): the other side is told.
  virtual void finish(int code) = 0;
};

}  // namespace automation
