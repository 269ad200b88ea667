// The replay viewer's device: headless runs of this program over the recording (`--feed FRAME`),
// whose frames and sound come through a pipe. The device only runs forward, so a seek back starts
// a new run at the target (unpaced up to it, writing nothing before it) while the window, its
// picture and the sound device stay up in this process; a seek forward reads on through the run
// already going. No SDL here.
#pragma once
#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

#include "host/common/feed_record.h"
#include "host/common/match_marks.h"

namespace sdlhost {

// A frame as the run sent it (host/common/feed_record.h).
using FeedFrame = automation::FeedFrame;

// Where the matches are (host/common/match_marks.h).
using Marks = automation::MatchMarks;

class ReplayFeed {
 public:
  // program: this program's executable; root: --root as given ("": the program's own); scratch: a
  // private folder for the first run's trace.
  ReplayFeed(std::string program, std::string recording, std::string root, std::string scratch);
  ~ReplayFeed();
  ReplayFeed(const ReplayFeed&) = delete;
  ReplayFeed& operator=(const ReplayFeed&) = delete;

  // Replays the recording once, unpaced, for its length and its matches; false with *why when
  // that run failed or showed no frame. It ends where the recording's end line says its run
  // ended. Chosen, for a recording without one (made before there were end lines, or a session
  // killed or still going) that does not end by itself (no EXIT or close in it): it plays to 5 s
  // after its last event.
  bool scan(std::string* why);
  uint64_t length() const { return length_; }
  const Marks& marks() const { return marks_; }
  // The frame next() gives next: `target`, kept within 1..length().
  void seek(uint64_t target);
  // The next frame; false at the recording's end (or when its run failed).
  bool next(FeedFrame* f);
  uint64_t upcoming() const { return next_; }
  // How many runs were started (the first included), for tests and benchmarks.
  int runs() const { return runs_; }

 private:
  std::string program_, recording_, root_, scratch_;
  uint64_t length_ = 0, next_ = 1;
  Marks marks_;
  pid_t pid_ = -1;
  int fd_ = -1;
  int runs_ = 0;
  std::vector<unsigned char> buffer_;
  void start(uint64_t from);
  void stop();
  bool read(FeedFrame* f, bool keep);
};

// The viewer's speeds: 2^k times real time, k from -3 (1/8x) to 4 (16x).
constexpr int kSlowest = -3, kFastest = 4;
inline int slower(int k) { return k > kSlowest ? k - 1 : k; }
inline int faster(int k) { return k < kFastest ? k + 1 : k; }
// How far the device's clock has gone `ms` milliseconds of real time after playing started at
// speed 2^k. Frame n is on the screen while the clock runs from the frame before's end to its own
// (as the desktop paced it: a wait of the game that presented nothing lasts its length).
inline uint64_t clockDue(double ms, int k) {
  double scale = k >= 0 ? double(1 << k) : 1.0 / double(1 << -k);
  return static_cast<uint64_t>(ms * scale + 1e-9);
}

}  // namespace sdlhost
