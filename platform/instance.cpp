// Single instance across processes of one user: a window of class C published by one copy is an
// endpoint "<instanceDir>/C.window", a Unix socket in a folder only this user can enter. Another
// copy's FindWindowW connects to it; ShowWindow on the result sends "show". Both sides check the
// peer's user id, so no other user can reach or impersonate a copy even if the folder leaks.
//
// The endpoint is served from the frame loop, so serving it must never hold a frame: it is looked
// at only every kCheckEveryMs of real time (a copy that asks is answered within that, plus a
// frame), every socket is read without blocking, and a connection that has said nothing after
// kSilenceMs is closed, so silent connections cost the game nothing but their accept.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include "platform/internal.h"
#include "platform/message.h"

namespace device::internal {
namespace {

constexpr int64_t kCheckEveryMs = 10;   // between two looks at the endpoint
constexpr int64_t kSilenceMs = 5;       // a connection silent this long is closed
constexpr int kAcceptsPerCheck = 16;    // a flood of connections is taken a few at a time
constexpr size_t kMaxWaiting = 8;       // silent connections kept past a check, the newest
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

int connectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !peerIsUs(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void publishWindow(const std::u16string& className) {
  auto& st = state();
  if (st.listenFd >= 0) return;   // one endpoint per copy: its first window
  std::string path;
  if (!endpointPath(className, &path)) return;
  int probe = connectTo(path);
  if (probe >= 0) { close(probe); return; }   // another copy holds it
  // The endpoint is made listening under a name of its own and then renamed into place, so the
  // path never names a socket that refuses connections (which another copy would take for one
  // left behind by a copy that died, and replace).
  std::string temp = path + "." + std::to_string(getpid());   // fits: endpointPath made sure
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, temp.c_str(), sizeof addr.sun_path - 1);
  unlink(temp.c_str());
  mode_t old = umask(077);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 4) == 0 &&
            rename(temp.c_str(), path.c_str()) == 0;
  umask(old);
  if (!ok) {
    unlink(temp.c_str());
    close(fd);
    return;
  }
  st.listenFd = fd;
  st.listenPath = path;
}

std::unique_ptr<WindowRecord> findRemoteWindow(const std::u16string& className) {
  std::string path;
  if (!endpointPath(className, &path)) return nullptr;
  int fd = connectTo(path);
  if (fd < 0) return nullptr;
  close(fd);
  auto rec = std::make_unique<WindowRecord>();
  rec->className = className;
  rec->remote = true;
  rec->visible = true;
  rec->endpoint = path;
  return rec;
}

bool sendShowRequest(const WindowRecord& remote) {
  int fd = connectTo(remote.endpoint);
  if (fd < 0) return false;
  const char msg[] = "show\n";
  bool ok = write(fd, msg, sizeof msg - 1) == static_cast<ssize_t>(sizeof msg - 1);
  close(fd);
  return ok;
}

void closeEndpoint() {
  auto& st = state();
  for (auto& caller : st.callers) close(caller.fd);
  st.callers.clear();
  st.nextInstanceCheck = 0;
  if (st.listenFd < 0) return;
  close(st.listenFd);
  unlink(st.listenPath.c_str());
  st.listenFd = -1;
  st.listenPath.clear();
}

}  // namespace device::internal

namespace device {

std::string privateFolderProblem(const std::string& dir) {
  struct stat st{};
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
    if (n >= 4 && std::strncmp(buf, "show", 4) == 0) ++shows;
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
