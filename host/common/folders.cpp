// The folders the program needs.
#include "host/common/folders.h"
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace automation {

bool isDirectory(const std::string& path) {
  struct stat st{};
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
    if (isDirectory(given)) { *root = given; return {}; }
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
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);   // resolved by the kernel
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
  auto fail = [&](const std::string& why) { return usage("instance folder '" + dir + "': " + why); };
  if (dir.empty()) return fail("empty name");
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("not a folder");
  if (st.st_uid != getuid()) return fail("not owned by this user");
  if ((st.st_mode & 077) != 0) return fail("open to other users (needs mode 0700)");
  return {};
}

std::string desktopInstanceDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/zyrn";
  return "/tmp/zyrn-" + std::to_string(getuid());
}

std::string makePrivateTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  std::string templ = base + "/zyrn-headless-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return "";
  return buf.data();
}

}  // namespace automation
