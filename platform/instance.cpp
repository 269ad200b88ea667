// Single instance across processes of one user: a window of class C published by one copy is an
// endpoint "<instanceDir>/C.window", a Unix socket in a folder only this user can enter. Another
// copy's FindWindowW connects to it; ShowWindow on the result sends "show". Both sides check the
// peer's user id, so no other user can reach or impersonate a copy even if the folder leaks.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include "platform/internal.h"

namespace device::internal {
namespace {

std::string utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += (c >= 32 && c < 127 && c != '/') ? static_cast<char>(c) : '_';
  return out;
}

// The folder must exist, belong to this user and be closed to everyone else.
bool privateFolder(const std::string& dir) {
  struct stat st{};
  if (dir.empty() || lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    std::fprintf(stderr, "zyrn: %s is not a private folder; single instance is off\n", dir.c_str());
    return false;
  }
  return true;
}

bool endpointPath(const std::u16string& className, std::string* path) {
  const std::string& dir = state().config.instanceDir;
  if (!privateFolder(dir)) return false;
  *path = dir + "/" + utf8(className) + ".window";
  return path->size() < sizeof(sockaddr_un{}.sun_path);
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
  std::string temp = path + "." + std::to_string(getpid());
  if (temp.size() >= sizeof(sockaddr_un{}.sun_path)) return;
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
  if (st.listenFd < 0) return;
  close(st.listenFd);
  unlink(st.listenPath.c_str());
  st.listenFd = -1;
  st.listenPath.clear();
}

}  // namespace device::internal

namespace device {

void pollInstanceRequests() {
  auto& st = internal::state();
  if (st.listenFd < 0) return;
  for (;;) {
    int fd = accept4(st.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    bool show = false;
    if (internal::peerIsUs(fd)) {
      pollfd p{fd, POLLIN, 0};
      char buf[16] = {};
      if (poll(&p, 1, 200) > 0) {
        ssize_t n = read(fd, buf, sizeof buf - 1);
        show = n >= 4 && std::strncmp(buf, "show", 4) == 0;
      }
    }
    close(fd);
    if (show) {
      for (auto& w : st.windows)
        if (w->alive && !w->remote && w->className == u"ZYRN") w->visible = true;
      if (st.host) st.host->onShowRequest();
    }
  }
}

bool showRunningCopy(const std::string& instanceDir, const std::u16string& className) {
  // The same folder check and endpoint name as a booted device's FindWindowW, without the device.
  struct stat st{};
  if (instanceDir.empty() || lstat(instanceDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return false;
  std::string path = instanceDir + "/" + internal::utf8(className) + ".window";
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return false;
  WindowRecord remote;
  remote.endpoint = path;
  return internal::sendShowRequest(remote);
}

}  // namespace device
