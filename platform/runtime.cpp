// The device's runtime library: files inside the storage folder, rand, exit.
#include "platform/crt.h"
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "platform/device.h"
#include "platform/internal.h"

namespace {
uint32_t randState = 1;

bool insideRoot(const std::string& candidate, const std::string& root) {
  char resolvedRoot[PATH_MAX];
  char resolved[PATH_MAX];
  if (!realpath(root.c_str(), resolvedRoot)) return false;
  if (!realpath(candidate.c_str(), resolved)) return true;  // does not exist (yet): judged by name
  std::string r = resolvedRoot;
  std::string c = resolved;
  return c == r || (c.size() > r.size() && c.compare(0, r.size(), r) == 0 && c[r.size()] == '/');
}
}  // namespace

namespace device::internal {
void resetRuntime() { randState = 1; }
}  // namespace device::internal

namespace ce {

const char* hostPath(const char* devicePath) {
  static thread_local std::string result;
  result.clear();
  if (!devicePath) return result.c_str();
  const std::string& root = device::config().storageRoot;
  if (root.empty()) return result.c_str();
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = devicePath;; ++p) {
    if (*p == '\\' || *p == '/' || *p == 0) {
      if (part == "..") return result.c_str();   // never above the root
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  std::string path = root;
  for (auto& s : parts) path += "/" + s;
  // A link inside the folder that leads out of it is refused as well.
  if (!insideRoot(path, root)) return result.c_str();
  result = path;
  return result.c_str();
}

std::FILE* fopen(const char* devicePath, const char* mode) {
  const char* p = hostPath(devicePath);
  if (!p[0]) return nullptr;
  return std::fopen(p, mode);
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
