// The desktop's replay viewer (`zyrn --replay FILE` with a window): the recording played with the
// controls of a video player, over a device that runs in headless runs of this program
// (replay_feed.h). Space or K pauses and resumes, `.` and `,` step a frame forward and back, `[`
// and `]` halve and double the speed (1/8x to 16x), Left and Right seek 5 s, Home goes to the
// start, a click on the bar seeks; F9 makes a clip of the 20 s up to the frame shown, F1 shows the
// keys, F11 or Alt+Enter is full screen. The bar (frame, time, speed, the matches) is the host's,
// drawn over the picture, never into a device's memory.
#pragma once
#include <string>
#include "host/common/options.h"

namespace sdlhost {

// Runs the viewer until its window is closed: the exit status (0; 1 with no display; 2 when the
// recording cannot be replayed).
int runViewer(const automation::Options& options);

}  // namespace sdlhost
