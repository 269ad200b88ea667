// The device's runtime library: files inside the storage folder, rand, exit.
//
// Device files are opened beneath a held descriptor of the storage folder: openat2 with
// RESOLVE_BENEATH (one system call, no realpath), or, on a kernel without it, a walk that opens
// each component with O_NOFOLLOW from the folder's descriptor and follows links by hand. Either
// way a link may lead anywhere inside the folder and nowhere outside it, for reading and writing
// alike, and an absolute link is refused (it names a host path, not a device one). Only regular
// files open: a named pipe, a device node or a folder in place of a file is a missing file (it is
// opened without blocking and checked before anything reads it).
#include <fcntl.h>
#ifdef __linux__
#include <linux/openat2.h>
#endif
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/crt.h"
#include "platform/device.h"
#include "platform/internal.h"

namespace {
uint32_t randState = 1;

// The storage folder's descriptor, opened at the first file of a boot and held until the next.
struct HeldRoot {
  std::mutex lock;
  std::string path;
  int fd = -1;
};
HeldRoot& heldRoot() {
  static HeldRoot r;
  return r;
}
#ifdef __linux__
std::atomic<bool> noOpenat2{false};  // the kernel answered ENOSYS once
#endif
std::atomic<bool> forceWalk{false};  // tests: take the component walk

// The descriptor of the configured storage folder (caller holds the lock); -1 when it has none.
int rootFd(HeldRoot& r) {
  const std::string& want = device::config().storageRoot;
  if (r.fd >= 0 && r.path == want) return r.fd;
  if (r.fd >= 0) close(r.fd);
  r.path = want;
  r.fd = want.empty() ? -1 : open(want.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return r.fd;
}

// The device path as a path relative to the storage folder ("Program Files/Zyrn/grid.tga"):
// either separator, empty and "." components dropped, names kept as they are (case included).
// False for a ".." component anywhere: a device path never steps above where it is.
bool relativePath(const char* devicePath, std::string* out) {
  out->clear();
  if (!devicePath) return false;
  std::string part;
  for (const char* p = devicePath;; ++p) {
    if (*p == '\\' || *p == '/' || *p == 0) {
      if (part == "..") return false;
      if (!part.empty() && part != ".") {
        if (!out->empty()) *out += '/';
        *out += part;
      }
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  if (out->empty()) out->push_back('.');
  return true;
}

void splitInto(const std::string& path, std::deque<std::string>* parts) {
  std::vector<std::string> found;
  std::string part;
  for (char c : path + "/") {
    if (c == '/') {
      if (!part.empty() && part != ".") found.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts->insert(parts->begin(), found.begin(), found.end());
}

// openat2 by hand: each component from the descriptor of the folder before it, never following a
// link in the kernel; a relative link's target is walked in its place, ".." pops a folder and
// fails at the storage folder itself.
int walkBeneath(int root, const std::string& rel, int flags, mode_t mode) {
  std::vector<int> held;  // folders opened on the way, innermost last
  auto top = [&] { return held.empty() ? root : held.back(); };
  auto fail = [&](int error) {
    for (int fd : held) close(fd);
    errno = error;
    return -1;
  };
  std::deque<std::string> parts;
  splitInto(rel, &parts);
  int links = 0;
  while (!parts.empty()) {
    const std::string name = parts.front();
    parts.pop_front();
    if (name == "..") {
      if (held.empty()) return fail(EXDEV);
      close(held.back());
      held.pop_back();
      continue;
    }
    const bool last = parts.empty();
    const int fd = last
                       ? openat(top(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                       : openat(top(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    if (fd >= 0) {
      struct stat st;
      // O_PATH with O_NOFOLLOW opens a link itself: look through it as below.
      if (!(last && (flags & O_PATH) && fstat(fd, &st) == 0 && S_ISLNK(st.st_mode))) {
        if (!last) {
          held.push_back(fd);
          continue;
        }
        for (int h : held) close(h);
        return fd;
      }
      close(fd);
      error = ELOOP;
    }
    if (error != ELOOP && error != ENOTDIR) return fail(error);
    char target[PATH_MAX];
    const ssize_t n = readlinkat(top(), name.c_str(), target, sizeof target - 1);
    if (n < 0) return fail(error);  // not a link: the open's own answer
    target[n] = 0;
    if (++links > 40) return fail(ELOOP);
    if (target[0] == '/') return fail(EXDEV);
    splitInto(target, &parts);
  }
  // The path named a folder (empty, or ended by ".." from a link).
  const int fd = openat(top(), ".", (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC);
  const int error = errno;
  for (int h : held) close(h);
  errno = error;
  return fd;
}

// Opens rel beneath the storage folder's descriptor, following links that stay beneath it.
// Elsewhere than on Linux (the browser build's file system) the walk alone.
int openBeneath(int root, const std::string& rel, int flags, mode_t mode) {
#ifdef __linux__
  if (!noOpenat2.load(std::memory_order_relaxed) && !forceWalk.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;  // EPERM: a filter that forbids it
    if (errno == ENOSYS) noOpenat2 = true;
  }
#endif
  return walkBeneath(root, rel, flags, mode);
}

// The open(2) flags and the fdopen mode of a stdio mode; false when it is not one.
bool modeFlags(const char* mode, int* flags, std::string* fdMode) {
  if (!mode) return false;
  int f = 0;
  switch (mode[0]) {
    case 'r':
      f = O_RDONLY;
      break;
    case 'w':
      f = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      f = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      return false;
  }
  bool update = false;
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+')
      update = true;
    else if (*p == 'x')
      f |= O_EXCL;
  }
  if (update) f = (f & ~O_ACCMODE) | O_RDWR;
  *flags = f;
  *fdMode = std::string(1, mode[0]) + (update ? "+" : "");
  return true;
}
}  // namespace

namespace device::internal {
void resetRuntime() {
  randState = 1;
  HeldRoot& r = heldRoot();
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.fd >= 0) close(r.fd);
  r.fd = -1;
  r.path.clear();
}
void walkDevicePaths(bool on) { forceWalk = on; }
}  // namespace device::internal

namespace ce {

const char* hostPath(const char* devicePath) {
  static thread_local std::string result;
  result.clear();
  std::string rel;
  if (!relativePath(devicePath, &rel)) return result.c_str();
  HeldRoot& r = heldRoot();
  std::lock_guard<std::mutex> hold(r.lock);
  const int root = rootFd(r);
  if (root < 0) return result.c_str();
  const int fd = openBeneath(root, rel, O_PATH, 0);
  if (fd >= 0) {
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) return result.c_str();
  } else if (errno != ENOENT) {
    return result.c_str();  // out of the folder, a loop, a file where a folder should be
  }
  // A file that does not exist (yet) is judged by the folders on its way, all beneath the root.
  result = r.path + "/" + rel;
  return result.c_str();
}

std::FILE* fopen(const char* devicePath, const char* mode) {
  int flags = 0;
  std::string fdMode, rel;
  if (!modeFlags(mode, &flags, &fdMode)) {
    errno = EINVAL;
    return nullptr;
  }
  if (!relativePath(devicePath, &rel)) {
    errno = EXDEV;
    return nullptr;
  }
  int fd;
  {
    HeldRoot& r = heldRoot();
    std::lock_guard<std::mutex> hold(r.lock);
    const int root = rootFd(r);
    if (root < 0) {
      errno = ENOENT;
      return nullptr;
    }
    // O_NONBLOCK: a named pipe with no writer would wait for ever in open (it changes nothing
    // for the regular file that is checked for next).
    fd = openBeneath(root, rel, flags | O_NONBLOCK | O_NOCTTY, 0666);
  }
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = ENOENT;
    return nullptr;
  }
  std::FILE* f = fdopen(fd, fdMode.c_str());
  if (!f) close(fd);
  return f;
}

int rand() {
  randState = randState * 214013u + 2531011u;
  return static_cast<int>((randState >> 16) & 0x7FFF);
}

void srand(unsigned seed) { randState = seed; }

void exit(int code) {
  device::notifyExit(code);
  device::internal::runExitHook(code);
  std::exit(code);
}

}  // namespace ce
