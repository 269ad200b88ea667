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

Outcome findStorageRoot(const std::string& given, std::string* root) {
  if (!given.empty()) {
    if (isDirectory(given)) { *root = given; return {}; }
    return usage("--root: no such folder '" + given + "'");
  }
  std::vector<std::string> candidates;
  if (ZYRN_BUILD_DEVICE_ROOT[0]) candidates.push_back(ZYRN_BUILD_DEVICE_ROOT);
  char exe[PATH_MAX];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len > 0) {
    exe[len] = 0;
    std::string bin = exe;
    size_t slash = bin.rfind('/');
    if (slash != std::string::npos) candidates.push_back(bin.substr(0, slash) + "/../share/zyrn/device");
  }
  if (ZYRN_INSTALLED_DEVICE_ROOT[0]) candidates.push_back(ZYRN_INSTALLED_DEVICE_ROOT);
  for (auto& c : candidates)
    if (isDirectory(c)) { *root = c; return {}; }
  return usage("no device storage folder found (build the assets, or give --root DIR)");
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
