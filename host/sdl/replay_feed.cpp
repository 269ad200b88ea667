// The replay viewer's device runs.
//
// Chosen, of the ways to keep the window up across a seek: the device runs in a child process, a
// headless run of this program, and the window only shows what it sends (a process with SDL's
// threads cannot fork copies of itself). That run (--feed-server) goes through the recording once
// as the viewer opens, holding forked checkpoints as it goes, and then serves each seek from the
// nearest one: a copy of it runs silently to the target and sends its frames from there down a
// pipe this process handed over on the run's socket (SCM_RIGHTS). A seek then costs a fork and at
// most the checkpoints' spacing in frames (bench/clip_bench.cpp: a few ms on a 10-minute recording,
// some tens on a one-hour one), wherever it lands, and the window waits no longer than that.
// Nothing piles up behind a held key: the viewer seeks only to the last target (viewer.cpp), and a
// new seek ends the copy serving the one before (the run stops it; its pipe is closed here).
#include "host/sdl/replay_feed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/common/descriptors.h"
#include "host/common/options.h"
#include "host/common/picture.h"
#include "host/common/recording.h"
#include "host/common/script.h"

namespace sdlhost {
namespace {

// Runs the program with `args` (stdout to `out`, -1: /dev/null; stdin from `in`, -1: /dev/null);
// the child's pid.
pid_t spawn(std::vector<std::string> args, int out, int in = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in >= 0 ? in : null, 0);
    dup2(out >= 0 ? out : null, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (null >= 0) close(null);
  return pid;
}

}  // namespace

ReplayFeed::ReplayFeed(std::string program, std::string recording, std::string root,
                       std::string scratch)
    : program_(std::move(program)),
      recording_(std::move(recording)),
      root_(std::move(root)),
      scratch_(std::move(scratch)) {}

ReplayFeed::~ReplayFeed() {
  stop();
  endServer();
}

// Its socket closed, the run lets every checkpoint go (each one reaps the copy it resumed) and
// ends: once it is reaped, none of its processes is left.
void ReplayFeed::endServer() {
  if (control_ >= 0) close(control_);
  control_ = -1;
  if (server_ > 0)
    while (waitpid(server_, nullptr, 0) < 0 && errno == EINTR) {
    }
  server_ = -1;
}

uint64_t ReplayFeed::checkpointFor(uint64_t target) const {
  if (!spacing_ || target < spacing_) return 1;
  return target / spacing_ * spacing_;
}

bool ReplayFeed::scan(std::string* why) {
  if (scratch_.empty()) {
    *why = "no private temporary folder could be made for the replay's first run";
    return false;
  }
  std::string trace = scratch_ + "/scan.txt";
  std::vector<automation::Event> events;
  if (auto f = automation::loadScript(recording_, &events)) {
    *why = f->message;
    return false;
  }
  automation::RecordingHeader h;
  if (auto f = automation::readRecordingHeader(recording_, &h)) {
    *why = f->message;
    return false;
  }
  std::optional<automation::RecordingEnd> end;
  if (auto f = automation::readRecordingEnd(recording_, &end)) {
    *why = f->message;
    return false;
  }
  // The run that serves the seeks; the first pass through the recording is its, and its trace
  // the bar's.
  std::vector<std::string> args = {program_,        "--replay", recording_,
                                   "--feed-server", "--trace",  trace};
  // A recording with an end line ends there by itself; one without plays to 5 s after its last
  // event.
  if (!end) {
    uint64_t bound = (events.empty() ? 0 : events.back().frame) + 5 * uint64_t(std::max(h.fps, 1));
    args.insert(args.end(), {"--frames", std::to_string(std::max<uint64_t>(bound, 1))});
  }
  if (!root_.empty()) args.insert(args.end(), {"--root", root_});
  endServer();
  int control[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) {
    *why = std::string("no socket for the replay: ") + std::strerror(errno);
    return false;
  }
  server_ = spawn(args, -1, control[1]);
  close(control[1]);
  control_ = control[0];
  // Ready once it has gone through it all: its last frame and the checkpoints' spacing. Its socket
  // ends without them when the replay failed.
  uint64_t ready[2] = {0, 0};
  ssize_t got;
  do got = recv(control_, ready, sizeof ready, 0);
  while (got < 0 && errno == EINTR);
  if (server_ < 0 || got != static_cast<ssize_t>(sizeof ready)) {
    endServer();
    *why = "the recording's replay failed";
    return false;
  }
  spacing_ = ready[1];
  ++runs_;
  std::ifstream in(trace);
  automation::MatchMarker marker;
  for (std::string line; std::getline(in, line);) marker.line(line);
  std::remove(trace.c_str());
  marks_ = marker.marks();
  length_ = marker.frame();
  if (length_ == 0) {
    *why = "the recording shows no frame";
    return false;
  }
  return true;
}

void ReplayFeed::start(uint64_t from) {
  stop();
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return;
  if (control_ >= 0) {
    // A seek: the frame and the pipe's end its frames go down.
    const bool sent = automation::sendWithDescriptor(control_, &from, sizeof from, p[1]);
    close(p[1]);
    if (sent) {
      fd_ = p[0];
      ++runs_;
      return;
    }
    // The run is gone (it crashed): each seek from now on is a run of its own from the start.
    close(p[0]);
    endServer();
    if (pipe2(p, O_CLOEXEC) != 0) return;
  }
  std::vector<std::string> args = {program_, "--replay", recording_, "--feed",
                                   std::to_string(from)};
  if (!root_.empty()) args.insert(args.end(), {"--root", root_});
  pid_ = spawn(args, p[1]);
  close(p[1]);
  if (pid_ < 0) {
    close(p[0]);
    return;
  }
  fd_ = p[0];
  ++runs_;
}

void ReplayFeed::stop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

void ReplayFeed::seek(uint64_t target) {
  target = std::clamp<uint64_t>(target, 1, std::max<uint64_t>(length_, 1));
  // Forward: read on through the copy already going, unshown, when it is already as near as the
  // checkpoint a new one would start from (reading a frame through the pipe costs about what
  // running one silently does).
  if (fd_ >= 0 && target >= next_ && next_ >= checkpointFor(target)) {
    while (next_ < target && read(nullptr, false)) {
    }
    if (next_ == target) return;
  }
  start(target);
  next_ = target;
}

bool ReplayFeed::next(FeedFrame* f) {
  if (next_ > length_) return false;
  if (fd_ < 0) start(next_);
  return read(f, true);
}

bool ReplayFeed::read(FeedFrame* f, bool keep) {
  if (fd_ < 0) return false;
  unsigned char h[automation::kFeedHeader];
  uint64_t n = 0;
  uint32_t tick = 0;
  size_t body = 0;
  if (!automation::readAll(fd_, h, sizeof h) ||
      !automation::decodeFeedHeader(h, &n, &tick, &body)) {
    stop();
    return false;
  }
  buffer_.resize(body);
  if (!automation::readAll(fd_, buffer_.data(), buffer_.size())) {
    stop();
    return false;
  }
  next_ = n + 1;
  if (keep && f) automation::decodeFeedBody(n, tick, buffer_.data(), body, f);
  return true;
}

}  // namespace sdlhost
