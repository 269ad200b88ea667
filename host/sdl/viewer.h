// The desktop's replay viewer (`zyrn --replay FILE` with a window): the recording played with the
// controls of a video player, over a device that runs in headless runs of this program
// (replay_feed.h). Space or K pauses and resumes, `.` and `,` step a frame forward and back, `[`
// and `]` halve and double the speed (1/8x to 16x; these four are the keys that type them, on any
// layout), Left and Right seek 5 s, Home goes to the
// start, a click on the bar seeks; F9 makes a clip of the 20 s up to the frame shown, F1 shows the
// keys, F11 or Alt+Enter is full screen. The bar (frame, time, speed, the matches) is the host's,
// drawn over the picture, never into a device's memory.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host/common/options.h"

namespace sdlhost {

// The viewer of one recording. Tests run it in-process, a turn at a time.
class Viewer {
 public:
  // program: this program's executable (the device's runs are headless runs of it).
  Viewer(const automation::Options& options, std::string program);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;
  // Scans the recording, opens the trace, the window and the sound device, shows the first frame
  // and plays; false with the exit status when one of them cannot be had.
  bool open(int* status);
  // One turn of its loop (the events, a seek, the frames due, the bar); false once the window is
  // closed.
  bool turn();
  // The exit status once the window is closed: 0; 3 when the trace could not be written.
  int close();
  struct State {
    uint64_t shown;  // the frame on the screen
    bool playing;
    int speed;             // 2^speed times real time
    bool sound;            // a sound device is open
    uint64_t soundBytes;   // all the sound handed to it so far
    uint32_t queuedBytes;  // what of it waits on the device's queue now
  };
  State state() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs the viewer until its window is closed: the exit status (0; 1 with no display; 2 when the
// recording cannot be replayed).
int runViewer(const automation::Options& options);

}  // namespace sdlhost
