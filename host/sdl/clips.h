// F9: the last 20 s as a clip (an MP4 with sound and a GIF), made in the background from the
// session's recording by headless runs of this program (`--replay REC --export ...`), so the game
// never waits for an encoder. The clips go to the pictures folder, as F12's screenshots.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace sdlhost {

class ClipMaker {
 public:
  static constexpr int kSeconds = 20;
  // recording: the file the session's events are in ("" when none: F9 says so); root: --root as
  // given ("" for the program's own); scratch: a private folder for the runs' messages.
  ClipMaker(std::string recording, std::string root, int fps, std::string scratch);
  ~ClipMaker();
  // Starts the two runs for the frames up to `frame` (the one on the screen), into `folder`,
  // named from `when`; prints one line saying where they will be.
  void make(uint64_t frame, const std::string& folder, std::time_t when);
  // Reaps the runs that ended, printing each clip's path (or why it is missing). Never waits.
  void poll();
  // The program the runs start (this one's executable unless told: tests name the built one).
  void useProgram(std::string program) { program_ = std::move(program); }
  // The runs still going.
  size_t running() const { return runs_.size(); }
  // The first frame of a clip that ends at `frame`: 20 s before it (or frame 1).
  uint64_t firstFrame(uint64_t frame) const;

 private:
  struct Run {
    pid_t pid;
    std::string path, log;
  };
  std::string recording_, root_, scratch_, program_;
  int fps_;
  int count_ = 0;
  std::vector<Run> runs_;
};

// "zyrn-YYYY-MM-DD-HH-MM-SS" in local time, with "-2", "-3", ... while FOLDER/STEM.mp4 or
// FOLDER/STEM.gif exists (a clip, or a name reserved for one being made): the two clips of one F9
// share their stem and overwrite nothing.
std::string clipStem(const std::string& folder, std::time_t when);

}  // namespace sdlhost
