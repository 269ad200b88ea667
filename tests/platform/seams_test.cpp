// The seams of the build: only the desktop host sees SDL, and the game sees only the stand-ins.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> includesMatching(const std::regex& pattern, const std::vector<std::string>& skip) {
  std::vector<std::string> hits;
  const fs::path top = ZYRN_SOURCE_DIR;
  for (auto& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = fs::relative(entry.path(), top).string();
    if (rel.rfind("build", 0) == 0 || rel.rfind(".git", 0) == 0) continue;
    bool skipped = false;
    for (auto& s : skip) skipped = skipped || rel.rfind(s, 0) == 0;
    if (skipped) continue;
    auto ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".cc") continue;
    std::ifstream in(entry.path());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      if (std::regex_search(line, pattern)) hits.push_back(rel + ":" + std::to_string(n) + ": " + line);
    }
  }
  return hits;
}

TEST(Seams, NoFileOutsideTheDesktopHostIncludesSdl) {
  // The desktop host's own tests (tests/desktop, tests/host/sdl) drive it through SDL events.
  auto hits = includesMatching(std::regex(R"(^\s*#\s*include\s*[<"]SDL)"),
                               {"host/sdl/", "tests/desktop/", "tests/host/sdl/"});
  EXPECT_TRUE(hits.empty()) << hits.front();
}

TEST(Seams, TheGameIncludesNoHostAndNoDeviceModel) {
  auto hits = includesMatching(std::regex(R"(^\s*#\s*include\s*"(host/|platform/device\.h|platform/internal\.h))"),
                               {"host/", "tests/", "bench/", "tools/", "platform/"});
  EXPECT_TRUE(hits.empty()) << hits.front();
}

}  // namespace
