// The folders the program needs.
#include "host/common/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/device.h"
#include "platform/message.h"

namespace automation {

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The folder holding PATH ("" for a bare name, "/" for a child of the root).
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// True when PATH lies inside the folder TREE (both absolute and free of symbolic links).
bool isInside(const std::string& path, const std::string& tree) {
  return !tree.empty() && tree != "/" && path.size() > tree.size() &&
         path.compare(0, tree.size(), tree) == 0 && path[tree.size()] == '/';
}

// The build tree, resolved: the build writes its storage folder at the top of its tree
// (<build>/device). "" when this was compiled without one or the tree is gone.
std::string buildTree() {
  std::string tree = parentOf(ZYRN_BUILD_DEVICE_ROOT);
  if (tree.empty()) return "";
  char resolved[PATH_MAX];
  return realpath(tree.c_str(), resolved) ? std::string(resolved) : "";
}

}  // namespace

// The folder is chosen from where the running executable lies, never from what happens to exist
// elsewhere, so an installed copy never reads the build's files while the build is still there:
// - an executable with an installed storage folder beside it (<bin>/../share/zyrn/device) is an
//   installed copy and uses that folder, without looking at the build at all;
// - else an executable inside the build tree is the build's own program and uses the build's
//   folder only (the build's program falling back to an installed copy would hide a build that
//   lost its pictures);
// - else (a copy taken out of the build, or an installed binary moved away from its data) the
//   prefix it was configured to install into.
Outcome findStorageRoot(const std::string& given, std::string* root) {
  if (!given.empty()) {
    if (isDirectory(given)) {
      *root = given;
      return {};
    }
    return usage("--root: no such folder '" + given + "'");
  }
  auto found = [&](const std::string& dir) -> Outcome {
    *root = dir;
    return {};
  };
  auto missing = [&](const std::string& dir, const char* remedy) {
    return usage("no device storage folder: '" + dir + "' is missing (" + remedy +
                 ", or give --root DIR)");
  };
  char exe[PATH_MAX];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);  // resolved by the kernel
  std::string self = len > 0 ? std::string(exe, static_cast<size_t>(len)) : "";
  if (!self.empty() && self[0] == '/') {
    std::string prefix = parentOf(parentOf(self));
    std::string beside = (prefix == "/" ? "" : prefix) + "/share/zyrn/device";
    if (!prefix.empty() && isDirectory(beside)) return found(beside);
    if (isInside(self, buildTree())) {
      if (isDirectory(ZYRN_BUILD_DEVICE_ROOT)) return found(ZYRN_BUILD_DEVICE_ROOT);
      return missing(ZYRN_BUILD_DEVICE_ROOT, "build the assets");
    }
  }
  if (ZYRN_INSTALLED_DEVICE_ROOT[0] && isDirectory(ZYRN_INSTALLED_DEVICE_ROOT))
    return found(ZYRN_INSTALLED_DEVICE_ROOT);
  return missing(ZYRN_INSTALLED_DEVICE_ROOT[0] ? ZYRN_INSTALLED_DEVICE_ROOT : "share/zyrn/device",
                 "install the program again");
}

Outcome preparePrivateFolder(const std::string& dir) {
  auto fail = [&](const std::string& why) {
    return usage("instance folder '" + dir + "': " + why);
  };
  if (dir.empty()) return fail("empty name");
  if (dir.size() > device::longestInstanceDir())
    return fail("too long for a socket address (at most " +
                std::to_string(device::longestInstanceDir()) + " bytes)");
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  if (std::string why = device::privateFolderProblem(dir); !why.empty()) return fail(why);
  return {};
}

std::string desktopInstanceDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/zyrn";
  return "/tmp/zyrn-" + std::to_string(getuid());
}

// The desktop's folder is not one the player chose: when it cannot be trusted (another user may
// have made /tmp/zyrn-UID first) the game still starts, and says why it runs alone.
std::string desktopInstanceFolder() {
  std::string dir = desktopInstanceDir();
  if (auto f = preparePrivateFolder(dir)) {
    device::tell(f->message + "; single instance is off");
    return "";
  }
  return dir;
}

namespace {

constexpr char kTempPrefix[] = "zyrn-headless-";
constexpr size_t kTempNameBytes = sizeof kTempPrefix - 1 + 6;  // mkdtemp's six characters
// A folder of ours without a lock is a run's only between its mkdtemp and its lock, or one left
// by a copy from before the lock; unchanged for longer than this, it is a dead run's.
constexpr time_t kLocklessGraceSeconds = 3600;

std::string tempBase() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp && tmp[0] == '/') ? tmp : "/tmp";
}

// Whether the run that made the folder open at dirFd has ended. Its lock is held (flock) by the
// run for as long as it lives; when it is free, the caller keeps it (in *lockFd) while it removes
// the folder, so two copies never clean the same folder.
bool isDeadRun(int dirFd, const struct stat& folder, int* lockFd) {
  int fd = openat(dirFd, "lock", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT && time(nullptr) - folder.st_mtime > kLocklessGraceSeconds;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  *lockFd = fd;
  return true;
}

// Removes the folder NAME under baseFd: the files and sockets in it, then the folder; never
// follows a link, and leaves a folder that holds a folder.
void removeDeadFolder(int baseFd, const char* name, int dirFd) {
  int listFd = dup(dirFd);
  DIR* list = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!list) {
    if (listFd >= 0) close(listFd);
    return;
  }
  bool clean = true;
  while (dirent* e = readdir(list)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode) ||
        unlinkat(dirFd, e->d_name, 0) != 0)
      clean = false;
  }
  closedir(list);
  if (clean) unlinkat(baseFd, name, AT_REMOVEDIR);
}

}  // namespace

void removeStalePrivateFolders(const std::string& base) {
  int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0) return;
  int listFd = dup(baseFd);
  DIR* list = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!list) {
    if (listFd >= 0) close(listFd);
    close(baseFd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(list))
    if (std::strlen(e->d_name) == kTempNameBytes &&
        std::strncmp(e->d_name, kTempPrefix, sizeof kTempPrefix - 1) == 0)
      names.push_back(e->d_name);
  closedir(list);
  for (const std::string& name : names) {
    struct stat seen {
    }, opened{};
    if (fstatat(baseFd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
        seen.st_uid != getuid() || (seen.st_mode & 077) != 0)
      continue;
    int dirFd = openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) continue;
    int lockFd = -1;
    if (fstat(dirFd, &opened) == 0 && opened.st_dev == seen.st_dev &&
        opened.st_ino == seen.st_ino && isDeadRun(dirFd, opened, &lockFd))
      removeDeadFolder(baseFd, name.c_str(), dirFd);
    if (lockFd >= 0) close(lockFd);
    close(dirFd);
  }
  close(baseFd);
}

// The run's lock is made under another name, held, and then renamed into place, so a folder's
// "lock" is always one a live run holds or one a dead run left free.
std::string makePrivateTempDir() {
  std::string base = tempBase();
  removeStalePrivateFolders(base);
  std::string templ = base + "/" + kTempPrefix + "XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return "";
  std::string dir = buf.data();
  // A folder whose endpoint would not fit a socket address is of no use; a run alone is the same
  // as one in a private folder.
  if (dir.size() > device::longestInstanceDir()) {
    rmdir(dir.c_str());
    return "";
  }
  std::string fresh = dir + "/lock.new";
  int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX) == 0 && rename(fresh.c_str(), (dir + "/lock").c_str()) == 0)
    return dir;  // the lock stays held (fd open) until the process ends
  if (fd >= 0) close(fd);
  unlink(fresh.c_str());
  rmdir(dir.c_str());
  return "";
}

}  // namespace automation
