// The replay viewer's device runs.
//
// Chosen, of the ways to keep the window up across a seek back: the device runs in a child
// process, a headless run of this program, and the window only shows what it sends. Restarting a
// process is the one way the device starts again exactly as a fresh replay does (its every global
// made anew), it never shares the window's or the sound card's threads, and a replay runs at tens
// of thousands of frames a second unpaced, so a seek back to the end of a minute of play costs a
// new process and about a tenth of a second (bench/). A fork kept at the start would have to be
// made before SDL starts (a fork of a process with SDL's threads may only exec) and would cost as
// much to run forward.
#include "host/sdl/replay_feed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/common/options.h"
#include "host/common/picture.h"
#include "host/common/recording.h"
#include "host/common/script.h"

namespace sdlhost {
namespace {

bool readAll(int fd, unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Runs the program with `args` (stdout to `out`, -1: /dev/null); the child's pid.
pid_t spawn(std::vector<std::string> args, int out) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(null, 0);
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

ReplayFeed::~ReplayFeed() { stop(); }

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
  std::vector<std::string> args = {program_,   "--headless", "--replay",
                                   recording_, "--trace",    trace};
  // A recording with an end line ends there by itself; one without plays to 5 s after its last
  // event.
  if (!end) {
    uint64_t bound = (events.empty() ? 0 : events.back().frame) + 5 * uint64_t(std::max(h.fps, 1));
    args.insert(args.end(), {"--frames", std::to_string(std::max<uint64_t>(bound, 1))});
  }
  if (!root_.empty()) args.insert(args.end(), {"--root", root_});
  pid_t pid = spawn(args, -1);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    *why = "the recording's replay failed";
    return false;
  }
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
  if (fd_ >= 0 && target >= next_) {
    // Forward: read on through the run already going, unshown.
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
  if (!readAll(fd_, h, sizeof h) || !automation::decodeFeedHeader(h, &n, &tick, &body)) {
    stop();
    return false;
  }
  buffer_.resize(body);
  if (!readAll(fd_, buffer_.data(), buffer_.size())) {
    stop();
    return false;
  }
  next_ = n + 1;
  if (keep && f) automation::decodeFeedBody(n, tick, buffer_.data(), body, f);
  return true;
}

}  // namespace sdlhost
