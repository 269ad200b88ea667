// The replay viewer's device: a headless run of this program over the recording
// (`--feed-server`, host/feed/feed.h) that holds checkpoints as it first goes through it and then
// serves the seeks, each a copy resumed from the nearest checkpoint whose frames and sound come
// through a pipe of its own, while the window, its picture and the sound device stay up in this
// process. A seek forward reads on through the copy already going when that copy is already past
// the checkpoint a new one would start from. No SDL here.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/common/feed_record.h"
#include "host/common/match_marks.h"
#include "host/common/viewer_clock.h"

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
  // How many runs were started (the first included; each seek that starts a copy from a
  // checkpoint one more), for tests and benchmarks.
  int runs() const { return runs_; }
  // The checkpoints' spacing the run settled on (frame 1's and every multiple of it are held);
  // the run's process (-1: none), for tests and benchmarks.
  uint64_t spacing() const { return spacing_; }
  pid_t server() const { return server_; }
  // The checkpoint a seek to `target` starts from.
  uint64_t checkpointFor(uint64_t target) const;

 private:
  std::string program_, recording_, root_, scratch_;
  uint64_t length_ = 0, next_ = 1;
  Marks marks_;
  pid_t server_ = -1;  // the --feed-server run
  int control_ = -1;   // its socket
  uint64_t spacing_ = 0;
  pid_t pid_ = -1;  // a --feed run, when the server is gone
  int fd_ = -1;
  int runs_ = 0;
  std::vector<unsigned char> buffer_;
  void start(uint64_t from);
  void stop();
  void endServer();
  bool read(FeedFrame* f, bool keep);
};

// The viewer's speeds and their pace (host/common/viewer_clock.h).
using automation::clockDue;
using automation::faster;
using automation::kFastest;
using automation::kSlowest;
using automation::slower;

}  // namespace sdlhost
