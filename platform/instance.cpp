// Single instance across processes of one user: a window of class C published by one copy is an
// endpoint "<instanceDir>/C.window", a Unix socket in a folder only this user can enter. Another
// copy's FindWindowW connects to it; ShowWindow on the result sends "show". Both sides check the
// peer's user id, so no other user can reach or impersonate a copy even if the folder leaks.
//
// The endpoint is served from the frame loop, so serving it must never hold a frame: it is looked
// at only every kCheckEveryMs of real time (a copy that asks is answered within that, plus a
// frame), every socket is read without blocking, and a connection that has said nothing after
// kSilenceMs is closed, so silent connections cost the game nothing but their accept.
//
// Asking is bounded too: a request ("show", or "ping" to learn whether a copy is there) is
// answered "ok", and a copy that has not answered within kAnswerMs, connection included, counts as
// not running (one that is stopped, Ctrl+Z, would otherwise hold every later start in `connect`
// once its backlog is full). That is told once, and this copy then runs on its own: it never takes
// the endpoint of a copy that may come back.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/message.h"

namespace device::internal {
namespace {

constexpr int64_t kCheckEveryMs = 10;  // between two looks at the endpoint
constexpr int64_t kSilenceMs = 5;      // a connection silent this long is closed
constexpr int kAcceptsPerCheck = 16;   // a flood of connections is taken a few at a time
constexpr size_t kMaxWaiting = 8;      // silent connections kept past a check, the newest
constexpr int64_t kAnswerMs = 1000;    // a copy that has not answered by then is not running
constexpr size_t kSocketPathBytes = sizeof(sockaddr_un{}.sun_path);
// The endpoint is made under "<path>.<pid>" first; a pid has at most 10 digits.
constexpr size_t kTempSuffixBytes = 11;

// A class name as a file name: ASCII, with '/' and control characters as '_'.
std::string endpointFileName(const std::u16string& className) {
  std::string out = ascii(className);
  for (char& c : out)
    if (c == '/' || static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
  return out + ".window";
}

// Real milliseconds, from the coarse clock: a read costs no system call.
int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Tells once per folder that single instance is off, and why.
void instanceOff(const std::string& dir, const std::string& why) {
  static std::string told;
  if (told == dir) return;
  told = dir;
  device::tell("instance folder '" + dir + "': " + why + "; single instance is off");
}

bool endpointPath(const std::u16string& className, std::string* path) {
  const std::string& dir = state().config.instanceDir;
  if (dir.empty()) return false;
  if (std::string why = privateFolderProblem(dir); !why.empty()) {
    instanceOff(dir, why);
    return false;
  }
  *path = dir + "/" + endpointFileName(className);
  if (path->size() + kTempSuffixBytes < kSocketPathBytes) return true;
  instanceOff(dir, "too long for a socket address");
  return false;
}

bool peerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

enum class Peer { Answered, Absent, Silent };

// The endpoints that did not answer in this process: asked once, then taken as not running at
// once, so a start waits kAnswerMs at most however many times it looks.
std::vector<std::string>& silentEndpoints() {
  static std::vector<std::string> paths;
  return paths;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Sends `request` to the copy serving PATH and waits for its "ok", all of it within kAnswerMs.
// Absent: nothing serves there (no socket, a socket nobody listens on, another user's).
Peer ask(const std::string& path, const char* request) {
  auto& silent = silentEndpoints();
  for (const std::string& p : silent)
    if (p == path) return Peer::Silent;
  const int64_t deadline = nowMs() + kAnswerMs;
  auto left = [&] { return std::max<int64_t>(0, deadline - nowMs()); };
  Peer peer = Peer::Silent;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Peer::Absent;
  // A full backlog (a copy that accepts no more) holds connect, and a write, no longer than this.
  timeval tv{kAnswerMs / 1000, (kAnswerMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int r;
  do r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (r != 0 && errno == EINTR && left() > 0);
  const size_t length = std::strlen(request);
  if (r != 0) {
    if (errno != EAGAIN && errno != ETIMEDOUT && errno != EINTR) peer = Peer::Absent;
  } else if (!peerIsUs(fd)) {
    peer = Peer::Absent;
  } else if (send(fd, request, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length)) {
    std::string reply;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(left()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buf[8];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
      if (reply.find('\n') != std::string::npos) break;
    }
    if (reply == "ok\n") peer = Peer::Answered;
  }
  close(fd);
  if (peer == Peer::Silent) {
    silent.push_back(path);
    instanceOff(folderOf(path), "the copy there has not answered within 1 s (is it stopped?)");
  }
  return peer;
}

// What is at the endpoint's place when it is not a socket of this user's ("": it is one).
std::string notOurSocket(const struct stat& st) {
  if (S_ISSOCK(st.st_mode)) return st.st_uid == getuid() ? "" : "another user's socket";
  if (S_ISREG(st.st_mode)) return "a file";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISLNK(st.st_mode)) return "a link";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  return "not a socket";
}

}  // namespace

// Chosen: the endpoint's place holds a socket of this user's or nothing. Anything else there (a
// file, a folder, a link, another user's socket) is left as it is, and this copy runs without
// single instance, told in one line; so is a copy there that does not answer. Only a socket of
// ours that nobody listens on (a copy that was killed left it) is replaced, without a word.
void publishWindow(const std::u16string& className) {
  auto& st = state();
  if (st.listenFd >= 0) return;  // one endpoint per copy: its first window
  std::string path;
  if (!endpointPath(className, &path)) return;
  const std::string& dir = st.config.instanceDir;
  struct stat there {};
  const bool taken = lstat(path.c_str(), &there) == 0;
  if (taken) {
    if (std::string what = notOurSocket(there); !what.empty()) {
      instanceOff(dir, "'" + endpointFileName(className) + "' is " + what +
                           ", not a socket of ours (left as it is)");
      return;
    }
    if (ask(path, "ping\n") != Peer::Absent) return;  // another copy holds it (or is stopped)
  }
  // The endpoint is made listening under a name of its own and then linked into place, so the
  // path never names a socket that refuses connections (which another copy would take for one
  // left behind by a copy that died, and replace), and never replaces what came there meanwhile.
  std::string temp = path + "." + std::to_string(getpid());  // fits: endpointPath made sure
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, temp.c_str(), sizeof addr.sun_path - 1);
  unlink(temp.c_str());
  mode_t old = umask(077);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 4) == 0;
  umask(old);
  struct stat again {};
  if (ok && taken && lstat(path.c_str(), &again) == 0 && again.st_dev == there.st_dev &&
      again.st_ino == there.st_ino)
    unlink(path.c_str());  // the dead copy's socket, still the one looked at
  bool placed = ok && link(temp.c_str(), path.c_str()) == 0;
  const int error = errno;
  if (ok && !placed && (error == EPERM || error == EOPNOTSUPP))  // a file system without links
    placed = rename(temp.c_str(), path.c_str()) == 0;
  ok = placed;
  unlink(temp.c_str());
  struct stat mine {};
  ok = ok && lstat(path.c_str(), &mine) == 0;
  if (!ok) {
    close(fd);
    if (error == EEXIST)
      instanceOff(
          dir, "'" + endpointFileName(className) + "' was made by another copy at the same time");
    return;
  }
  st.listenFd = fd;
  st.listenPath = path;
  st.listenDev = static_cast<uint64_t>(mine.st_dev);
  st.listenIno = static_cast<uint64_t>(mine.st_ino);
}

std::unique_ptr<WindowRecord> findRemoteWindow(const std::u16string& className) {
  std::string path;
  if (!endpointPath(className, &path)) return nullptr;
  if (ask(path, "ping\n") != Peer::Answered) return nullptr;
  auto rec = std::make_unique<WindowRecord>();
  rec->className = className;
  rec->remote = true;
  rec->visible = true;
  rec->endpoint = path;
  return rec;
}

bool sendShowRequest(const WindowRecord& remote) {
  return ask(remote.endpoint, "show\n") == Peer::Answered;
}

void closeEndpoint() {
  auto& st = state();
  for (auto& caller : st.callers) close(caller.fd);
  st.callers.clear();
  st.nextInstanceCheck = 0;
  if (st.listenFd < 0) return;
  close(st.listenFd);
  // Removed only while it is still the one this copy made.
  struct stat now {};
  if (lstat(st.listenPath.c_str(), &now) == 0 &&
      static_cast<uint64_t>(now.st_dev) == st.listenDev &&
      static_cast<uint64_t>(now.st_ino) == st.listenIno)
    unlink(st.listenPath.c_str());
  st.listenFd = -1;
  st.listenPath.clear();
}

}  // namespace device::internal

namespace device {

std::string privateFolderProblem(const std::string& dir) {
  struct stat st {};
  if (dir.empty()) return "empty name";
  if (lstat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != getuid()) return "not owned by this user";
  if ((st.st_mode & 077) != 0) return "open to other users (needs mode 0700)";
  return "";
}

size_t longestInstanceDir() {
  return internal::kSocketPathBytes - 1 - internal::kTempSuffixBytes -
         internal::endpointFileName(u"ZYRN").size() - 1;
}

void pollInstanceRequests() {
  using Caller = internal::State::Caller;
  auto& st = internal::state();
  if (st.listenFd < 0) return;
  const int64_t now = internal::nowMs();
  if (st.callers.empty() && now < st.nextInstanceCheck) return;
  if (now >= st.nextInstanceCheck) {
    st.nextInstanceCheck = now + internal::kCheckEveryMs;
    for (int i = 0; i < internal::kAcceptsPerCheck; ++i) {
      int fd = accept4(st.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      if (!internal::peerIsUs(fd)) {
        close(fd);
        continue;
      }
      st.callers.push_back(Caller{fd, now});
    }
  }
  // Each caller is read as far as it has written: "show" asks this copy to show, anything else,
  // the end of the connection, or silence past kSilenceMs closes it.
  int shows = 0;
  for (size_t i = 0; i < st.callers.size();) {
    Caller& c = st.callers[i];
    char buf[16] = {};
    ssize_t n = recv(c.fd, buf, sizeof buf - 1, MSG_DONTWAIT);
    bool waiting = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
                   now - c.since < internal::kSilenceMs;
    if (waiting) {
      ++i;
      continue;
    }
    // The asker waits for the answer; one that gave up waiting (this copy was stopped) has
    // gone, and its "show" is not acted on: it counted this copy as not running.
    const bool show = n >= 4 && std::strncmp(buf, "show", 4) == 0;
    const bool answered = (show || (n >= 4 && std::strncmp(buf, "ping", 4) == 0)) &&
                          send(c.fd, "ok\n", 3, MSG_DONTWAIT | MSG_NOSIGNAL) == 3;
    if (show && answered) ++shows;
    close(c.fd);
    st.callers.erase(st.callers.begin() + static_cast<ptrdiff_t>(i));
  }
  // A flood of silent connections keeps only the newest few waiting (each was read once above).
  if (st.callers.size() > internal::kMaxWaiting) {
    const auto extra = static_cast<ptrdiff_t>(st.callers.size() - internal::kMaxWaiting);
    for (auto it = st.callers.begin(); it != st.callers.begin() + extra; ++it) close(it->fd);
    st.callers.erase(st.callers.begin(), st.callers.begin() + extra);
  }
  for (; shows > 0; --shows) {
    for (auto& w : st.windows)
      if (w->alive && !w->remote && w->className == u"ZYRN") w->visible = true;
    if (st.host) st.host->onShowRequest();
  }
}

void detachCopy() {
  auto& st = internal::state();
  for (auto& caller : st.callers) close(caller.fd);
  st.callers.clear();
  if (st.listenFd >= 0) close(st.listenFd);  // the run's socket stays open in the run
  st.listenFd = -1;
  st.listenPath.clear();
  st.config.instanceDir.clear();
  quiet();
  // Mended: the game tells a damaged picture itself, once, on standard error (gfx/tga.cpp), not
  // through device::tell, so a copy running again past it told it a second time. The copy's
  // standard output and error go nowhere: whatever writes to them there, nothing shows.
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
}

bool showRunningCopy(const std::string& instanceDir, const std::u16string& className) {
  // The same folder check and endpoint name as a booted device's FindWindowW, without the device.
  if (instanceDir.empty() || !privateFolderProblem(instanceDir).empty()) return false;
  std::string path = instanceDir + "/" + internal::endpointFileName(className);
  if (path.size() >= internal::kSocketPathBytes) return false;
  WindowRecord remote;
  remote.endpoint = path;
  return internal::sendShowRequest(remote);
}

}  // namespace device
