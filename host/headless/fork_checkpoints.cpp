// Checkpoints as forked copies of the device's process.
#include "host/headless/fork_checkpoints.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#ifndef __EMSCRIPTEN__
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "host/common/descriptors.h"
#include "platform/device.h"
#endif

namespace headless {

#ifdef __EMSCRIPTEN__
// The browser has no processes to fork: its checkpoints are another shape (checkpoints.h).
ForkCheckpoints::~ForkCheckpoints() = default;
automation::Outcome ForkCheckpoints::take(uint64_t) {
  return automation::runtime("checkpoints: a browser cannot fork");
}
automation::Outcome ForkCheckpoints::runAgain(uint64_t, uint64_t,
                                              std::vector<automation::FrameRecord>*) {
  return automation::runtime("checkpoints: a browser cannot fork");
}
void ForkCheckpoints::release(uint64_t) {}
void ForkCheckpoints::releaseOne(uint64_t) {}
uint64_t ForkCheckpoints::bytesHeld(uint64_t) const { return 0; }
void ForkCheckpoints::ranFrame(const automation::FrameRecord&) {
  (void)out_;
  (void)to_;
}
void ForkCheckpoints::endAgain() { __builtin_trap(); }
pid_t ForkCheckpoints::pidOf(uint64_t) const { return -1; }
bool singleThreaded() { return false; }
void ForkCheckpoints::drop(Held&) {}
void ForkCheckpoints::hold(uint64_t, int, int, pid_t) {}
automation::Outcome ForkCheckpoints::resume(uint64_t, uint64_t, uint64_t, int) {
  return automation::runtime("checkpoints: a browser cannot fork");
}
void ForkCheckpoints::stopResumed(uint64_t) {}
std::vector<uint64_t> ForkCheckpoints::frames() const { return {}; }
#else

namespace {

// What the run asks of a held copy, one message of its socket (a resume carries a descriptor).
struct Request {
  enum What : uint64_t { RunAgain = 1, Resume = 2, Stop = 3 };
  uint64_t what = 0, to = 0, a = 0, b = 0;
};

bool sendRequest(int fd, const Request& r, int pass = -1) {
  return automation::sendWithDescriptor(fd, &r, sizeof r, pass);
}

// One request, and the descriptor it carried (-1: none); false at the socket's end or on anything
// that is not one whole request.
bool receiveRequest(int fd, Request* r, int* passed) {
  return automation::receiveWithDescriptor(fd, r, sizeof *r, passed);
}

void killAndReap(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGKILL);
  while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  *pid = -1;
}

}  // namespace

bool singleThreaded() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return false;
  int threads = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++threads;
  closedir(d);
  return threads == 1;
}

ForkCheckpoints::~ForkCheckpoints() {
  if (!again_) release(UINT64_MAX);
}

automation::Outcome ForkCheckpoints::take(uint64_t n) {
  if (again_) return {};  // a copy running again holds none of its own
  if (!singleThreaded())
    return automation::runtime(
        "checkpoints: this process runs more than one thread, and a forked copy would hold only "
        "one");
  // A later take of the same frame replaces it.
  for (auto it = held_.begin(); it != held_.end();)
    if (it->frame == n) {
      drop(*it);
      it = held_.erase(it);
    } else {
      ++it;
    }
  int go[2], back[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, go) != 0)
    return automation::runtime(std::string("checkpoints: no pipe: ") + std::strerror(errno));
  if (pipe2(back, O_CLOEXEC) != 0) {
    const int error = errno;
    close(go[0]);
    close(go[1]);
    return automation::runtime(std::string("checkpoints: no pipe: ") + std::strerror(error));
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    for (int fd : {go[0], go[1], back[0], back[1]}) close(fd);
    return automation::runtime(std::string("checkpoints: cannot fork: ") + std::strerror(error));
  }
  if (pid == 0) {
    close(go[1]);
    close(back[0]);
    hold(n, go[0], back[1], parent);  // returns only to run again
    return {};
  }
  close(go[0]);
  close(back[1]);
  held_.push_back({n, pid, go[1], back[0], false});
  return {};
}

// The copy: tied to its parent, deaf to the terminal's signals, holding none of the other
// checkpoints' pipes; then it waits. Let go (its socket closed, or anything but a whole request
// read) it ends at once in _exit, having run nothing but the copy it resumed, which it kills and
// reaps first. Asked to run again it returns to run, used up; asked to resume, it forks the copy
// that returns to run, and waits on.
void ForkCheckpoints::hold(uint64_t n, int go, int back, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);  // the run ended before the line above
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_IGN);
  for (Held& h : held_) {
    close(h.go);
    close(h.back);
  }
  held_.clear();
  pid_t resumed = -1;
  for (;;) {
    Request r;
    int passed = -1;
    if (!receiveRequest(go, &r, &passed)) {
      if (passed >= 0) close(passed);
      killAndReap(&resumed);
      _exit(0);
    }
    if (r.what == Request::RunAgain) {
      if (r.to <= n) {
        killAndReap(&resumed);
        _exit(0);
      }
      killAndReap(&resumed);
      close(go);
      again_ = true;
      out_ = back;
      to_ = r.to;
      break;
    }
    if (r.what == Request::Stop) killAndReap(&resumed);
    if (r.what != Request::Resume || passed < 0) {
      if (passed >= 0) close(passed);
      continue;
    }
    killAndReap(&resumed);
    const pid_t self = getpid();
    resumed = fork();
    if (resumed == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != self) _exit(0);
      close(go);
      close(back);
      resumed_ = true;
      device::detachCopy();
      if (onResume_) onResume_(n, r.a, r.b, passed);
      return;
    }
    close(passed);
  }
  // Before the game runs one more instruction: nothing told, no endpoint (device.h), then the
  // host's own silence.
  device::detachCopy();
  if (onRunAgain_) onRunAgain_(n);
}

automation::Outcome ForkCheckpoints::resume(uint64_t n, uint64_t a, uint64_t b, int fd) {
  auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.frame == n; });
  if (it == held_.end())
    return automation::runtime("checkpoints: none held of frame " + std::to_string(n));
  Request r;
  r.what = Request::Resume;
  r.a = a;
  r.b = b;
  if (!sendRequest(it->go, r, fd))
    return automation::runtime("checkpoints: the copy of frame " + std::to_string(n) + " is gone");
  it->resumedOnce = true;
  return {};
}

void ForkCheckpoints::stopResumed(uint64_t n) {
  for (Held& h : held_)
    if (h.frame == n && h.resumedOnce) {
      Request r;
      r.what = Request::Stop;
      sendRequest(h.go, r);
    }
}

std::vector<uint64_t> ForkCheckpoints::frames() const {
  std::vector<uint64_t> out;
  for (const Held& h : held_) out.push_back(h.frame);
  return out;
}

automation::Outcome ForkCheckpoints::runAgain(uint64_t from, uint64_t to,
                                              std::vector<automation::FrameRecord>* out) {
  out->clear();
  auto it =
      std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.frame == from; });
  if (it == held_.end())
    return automation::runtime("checkpoints: none held of frame " + std::to_string(from));
  Held h = *it;
  held_.erase(it);
  Request r;
  r.what = Request::RunAgain;
  r.to = to;
  if (to > from && sendRequest(h.go, r)) {
    automation::FrameRecord r;
    out->reserve(static_cast<size_t>(std::min<uint64_t>(to - from, 1024)));
    while (out->size() < to - from && automation::readAll(h.back, &r, sizeof r)) out->push_back(r);
  }
  close(h.go);
  close(h.back);
  // It ends by itself after its last frame (or ended early): reaped, without a kill.
  while (waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return {};
}

void ForkCheckpoints::drop(Held& h) {
  close(h.go);
  close(h.back);
  // One that resumed a copy sees its socket end, kills and reaps that copy and ends by itself, so
  // none is left behind once this returns; any other is killed at once.
  if (!h.resumedOnce) kill(h.pid, SIGKILL);
  while (waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void ForkCheckpoints::release(uint64_t before) {
  for (auto it = held_.begin(); it != held_.end();)
    if (it->frame < before) {
      drop(*it);
      it = held_.erase(it);
    } else {
      ++it;
    }
}

void ForkCheckpoints::releaseOne(uint64_t n) {
  for (auto it = held_.begin(); it != held_.end(); ++it)
    if (it->frame == n) {
      drop(*it);
      held_.erase(it);
      return;
    }
}

uint64_t ForkCheckpoints::bytesHeld(uint64_t n) const {
  pid_t pid = pidOf(n);
  if (pid < 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    unsigned long long kb = 0;
    if (std::sscanf(line.c_str(), "Private_Dirty: %llu kB", &kb) == 1) return kb * 1024;
  }
  return 0;
}

pid_t ForkCheckpoints::pidOf(uint64_t n) const {
  for (const Held& h : held_)
    if (h.frame == n) return h.pid;
  return -1;
}

void ForkCheckpoints::ranFrame(const automation::FrameRecord& r) {
  if (!again_) return;
  if (!automation::writeAll(out_, &r, sizeof r)) _exit(0);  // the run is gone
  if (r.frame >= to_) _exit(0);
}

void ForkCheckpoints::endAgain() { _exit(0); }

#endif

}  // namespace headless
