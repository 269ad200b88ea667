// The desktop's clock: the device's virtual millisecond counter paced to real time
// (host/common/paced_clock.h, the browser's rule too), real time being the steady clock and a
// sleep giving the processor up, so a desktop session is the same as its headless replay, frame
// for frame.
#pragma once
#include <functional>

#include "host/common/paced_clock.h"

namespace sdlhost {

// Not a clock of real time: the device's virtual counter (PacedClock's rule), whose frames are
// paced to real time. The name says only which time it waits on; read it as "the counter paced
// to real time".
class RealClock : public automation::PacedClock {
 public:
  // `pump` answers the window (its close button) during the game's long waits.
  RealClock(int fps, std::function<void()> pump);
};

}  // namespace sdlhost
