// Checkpoints as forked copies of the device's process (Linux): a checkpoint of frame n is a child
// made by fork() inside the host's onFrame(n), held blocked on a pipe until it is run again or let
// go. Copy-on-write makes it complete (the game's stack and heap, the platform's state, libxmp's
// context in the C library's heap, the host's tick counter and script cursor) and cheap to take:
// the cost is the fork (the page tables copied) and then, while it is held, every page the run
// writes after the fork, which the copy keeps alone (bytesHeld; bench/checkpoint_bench.cpp: on
// the training match a fork takes about 0.2 ms, about 150 screen copies' time, and a copy held
// 1 to 7 frames keeps about 3 screens of pages, one held through the whole match 4.4).
//
// Only a process with one thread may fork this way: a forked copy holds only the thread that
// forked, and a lock another thread held stays locked in it for ever. The headless program has
// none (no sound device, no window); take() checks it every time and fails otherwise. The live
// desktop program (SDL's threads) and a network session (ENet's thread) cannot use these.
//
// A fork is a process, and these are the traps kept out of the copy:
// - it shares the run's open file descriptions (the trace, the recording, the WAV whose header is
//   rewritten, the instance endpoint, standard output and error, a script's read position): the
//   copy writes to none of them (the host silences its session and sound file when the run again
//   starts, device::detachCopy quiets device::tell and closes its descriptors of the endpoint),
//   and the script is read at an offset of its own (LineReader's pread), never the shared one;
// - it would run the exit path when it ends (the trace's "exit N", the private folder removed,
//   the stdio buffers copied from the run flushed again): it ends only in _exit, at its last
//   frame, when the game ends it (the host's onExit calls endAgain()), or when it is let go;
// - it would outlive its parent: PR_SET_PDEATHSIG kills it when the run ends however it ends
//   (getppid() is checked after setting it, for a run that ended before), and release() kills and
//   reaps it at once; SIGINT, SIGTERM and SIGHUP, which a terminal sends to the whole group, are
//   ignored in it (the run ends it);
// - it holds the other checkpoints' pipes: it closes them, so that a copy that dies is seen to
//   (its pipe ends) instead of being waited for.
//
// A checkpoint can also go on as the run itself (resume(): the viewer's seeks, host/feed/feed.h):
// the held copy forks a copy of its own, which goes on running from the boundary exactly as the
// run went on from it, while the checkpoint stays held for the next one. That copy is the
// checkpoint's only one at a time (a new resume, or stopResumed, kills and reaps the one before),
// dies with the checkpoint (PR_SET_PDEATHSIG), is silent as a run again is (onResume's hook says
// what it may write: the descriptor handed over with it), and ends only in _exit.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "host/common/checkpoints.h"

namespace headless {

class ForkCheckpoints : public automation::Checkpoints {
 public:
  ForkCheckpoints() = default;
  ~ForkCheckpoints() override;
  ForkCheckpoints(const ForkCheckpoints&) = delete;
  ForkCheckpoints& operator=(const ForkCheckpoints&) = delete;

  automation::Outcome take(uint64_t n) override;
  automation::Outcome runAgain(uint64_t from, uint64_t to,
                               std::vector<automation::FrameRecord>* out) override;
  void release(uint64_t before) override;
  // Lets go of the checkpoint of frame n alone.
  void releaseOne(uint64_t n);
  uint64_t bytesHeld(uint64_t n) const override;
  bool runningAgain() const override { return again_; }
  void ranFrame(const automation::FrameRecord& r) override;
  [[noreturn]] void endAgain() override;

  // Goes on from the checkpoint of frame n as the run went on from it, in a new copy of the held
  // one (the checkpoint stays held; a copy it resumed before is killed first): in that copy, as it
  // starts, device::detachCopy() and then the hook of onResume(n, a, b, fd) run, fd being a
  // duplicate of `fd` (the caller keeps its own). A failure: no such checkpoint, or it is gone.
  automation::Outcome resume(uint64_t n, uint64_t a, uint64_t b, int fd);
  // Kills and reaps the copy the checkpoint of frame n resumed, if it runs (it is not waited for).
  void stopResumed(uint64_t n);
  void onResume(std::function<void(uint64_t n, uint64_t a, uint64_t b, int fd)> f) {
    onResume_ = std::move(f);
  }
  // Whether this process is a copy resumed from a checkpoint.
  bool resumed() const { return resumed_; }

  // How many are held now; the frames they hold; the copy's process of frame n (-1: none), for
  // benchmarks.
  size_t held() const { return held_.size(); }
  std::vector<uint64_t> frames() const;
  pid_t pidOf(uint64_t n) const;

 private:
  struct Held {
    uint64_t frame;
    pid_t pid;
    int go;            // the run's requests to the copy (a unix socket: closed, let go)
    int back;          // the copy writes its frames' records here
    bool resumedOnce;  // it has resumed a copy: let go, it reaps that one before it ends
  };
  std::vector<Held> held_;
  // In a copy that runs again: where its records go and its last frame.
  bool again_ = false;
  bool resumed_ = false;
  int out_ = -1;
  uint64_t to_ = 0;
  std::function<void(uint64_t, uint64_t, uint64_t, int)> onResume_;
  void drop(Held& h);
  // In the copy just made: waits to be run again, resumed or let go.
  void hold(uint64_t n, int go, int back, pid_t parent);
};

// Whether this process has one thread (its /proc/self/task); false when it cannot be told.
bool singleThreaded();

}  // namespace headless
