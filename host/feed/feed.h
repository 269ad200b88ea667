// --feed: the frames of a replay, from a given one on, with the sound of each, written to standard
// output for the desktop's replay viewer, whose window shows them (its device runs here, in a
// headless run of its own, the window and the sound device staying up in the viewer). The run is
// unpaced; the pipe's reader paces it. Each frame is one record of host/common/feed_record.h, its
// sound rendered as --audio-out renders it.
//
// --feed-server: what the viewer runs. The run goes through the whole recording once, unpaced,
// writing no frame (its trace, if asked, is the plain replay's: the viewer's bar reads its length
// and matches there), holding checkpoints as it goes (host/headless/fork_checkpoints.h): frame 1's
// and one every `every` frames. Then it tells the viewer it is ready and serves its seeks until the
// viewer lets go: a seek to frame N resumes the nearest checkpoint at or before N, whose new copy
// runs on silently to N and then writes each frame from N on down the pipe the seek handed over,
// exactly as `--feed N` would. So a seek costs a fork and at most the spacing's frames, wherever it
// lands, and never a run from the start.
//
// Chosen, for the memory: each held copy keeps the pages the run wrote after it (at most the
// device's working set, about 44 screens, 6.7 MB: bench/checkpoint_bench.cpp), so their number is
// bounded: at most kMaxHeld (96). The spacing is 150 frames (5 s at 30 fps), doubled until the
// frame the run is known to end by needs no more than that (FeedServer's `expected`); a run that
// goes on past it thins them: when one more would pass the bound, every other one goes (frame 1's
// stays) and the spacing doubles. A 10-minute recording keeps 61, 300 frames apart; a one-hour one
// 91, 1,200 frames apart (the headless device runs some 30,000
// to 60,000 frames a second: a seek's run is then at most about 10 and 40 ms). Measured
// (bench/clip_bench.cpp, BM_Seek), the copies of a 13-minute session of matches keep about 0.5 MB
// each for themselves, 40 MB in all; the bound, every copy keeping the whole working set, is 96 x
// 6.7 MB, about 640 MB.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/common/mix_render.h"
#include "host/headless/fork_checkpoints.h"

namespace clip {

class Feed {
 public:
  // From frame `from` on, to `out`.
  explicit Feed(uint64_t from, int out = 1) : from_(from), out_(out) {}
  // Frame n was presented and the clock reads `tick`.
  void frame(uint64_t n, uint32_t tick);
  // From now on the frames from `from` go to `out`; a write that fails ends the process in _exit
  // (a resumed copy, which never runs the exit path) instead of the exit path.
  void redirect(uint64_t from, int out) {
    from_ = from;
    out_ = out;
    quick_ = true;
  }

 private:
  uint64_t from_;
  int out_;
  bool quick_ = false;
  automation::MixRenderer mix_;
  std::vector<int16_t> sound_;
  std::vector<uint16_t> picture_;
  std::vector<unsigned char> record_;
};

// The spacing --feed-server starts with, and the most checkpoints it holds.
constexpr uint64_t kFirstSpacing = 150;
constexpr size_t kMaxHeld = 96;

class FeedServer {
 public:
  // control: the viewer's socket (a unix SOCK_SEQPACKET socket: standard input). silence: what the
  // host makes silent in a resumed copy (its session). expected: the frame the run is known to end
  // by (the recording's end line, --frames; 0: not known). Chosen: the spacing starts where the
  // thinning would leave it at that frame, so no copy is made only to be let go (each costs the
  // first pass the pages it makes the run copy); a run that ends sooner keeps fewer.
  FeedServer(int control, std::function<void()> silence, uint64_t expected = 0);
  // Frame n was presented and the clock reads `tick`.
  void frame(uint64_t n, uint32_t tick);
  // The run has reached its end with `code`: with 0 it tells the viewer it is ready (the last frame
  // and the checkpoints' spacing, 8 bytes each) and serves its seeks until the viewer's socket
  // ends, then lets every checkpoint go. A resumed copy ends here in _exit.
  void end(int code);

 private:
  int control_;
  std::function<void()> silence_;
  Feed feed_{UINT64_MAX};
  headless::ForkCheckpoints cps_;
  uint64_t every_ = kFirstSpacing;
  uint64_t last_ = 0;             // the last frame presented
  uint64_t stopAt_ = 0;           // in a resumed copy: the last frame it runs
  std::optional<uint64_t> live_;  // the checkpoint whose copy serves the current seek
  void thin();
};

}  // namespace clip
