// The seams of the build: only the desktop host sees SDL, and the game sees only the stand-ins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every include line matching `pattern` in the sources below `under` (the whole tree: ""), but
// those below a folder of `skip`, as "file:line: text" with the file's path from the top.
std::vector<std::string> includesMatching(const std::regex& pattern,
                                          const std::vector<std::string>& skip,
                                          const std::string& under = "") {
  std::vector<std::string> hits;
  const fs::path top = ZYRN_SOURCE_DIR;
  // Build folders are not entered: a test running beside this one may be making and removing
  // files in them (the sanitizer pass runs in build-asan/, inside the tree).
  for (auto it = fs::recursive_directory_iterator(top / under);
       it != fs::recursive_directory_iterator(); ++it) {
    const auto& entry = *it;
    std::string rel = fs::relative(entry.path(), top).string();
    if (rel.rfind("build", 0) == 0 || rel.rfind(".git", 0) == 0) {
      if (entry.is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file()) continue;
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
      if (std::regex_search(line, pattern))
        hits.push_back(rel + ":" + std::to_string(n) + ": " + line);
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

// An include of SDL or of the desktop host (host/sdl/, or sdl/ reached by "../" steps), in either
// quote form.
const std::regex kDesktopInclude(R"(^\s*#\s*include\s*[<"](\.\.?/)*(SDL|host/sdl/|sdl/))");

// The network's code (host/net) knows nothing of the desktop: the SDL host's hooks on a session
// live with the desktop host (host/sdl/net_hooks.cpp).
TEST(Seams, TheNetworkIncludesNeitherSdlNorTheDesktopHost) {
  auto hits = includesMatching(kDesktopInclude, {}, "host/net");
  EXPECT_TRUE(hits.empty()) << hits.front();
}

TEST(Seams, TheNetworksCheckFindsEveryFormOfADesktopInclude) {
  struct Case {
    const char* line;
    bool found;
  };
  const Case cases[] = {
      {"#include \"host/sdl/sdl_host.h\"", true},
      {"#  include <host/sdl/window.h>", true},
      {"#include \"../sdl/net_hooks.h\"", true},
      {"#include <SDL.h>", true},
      {"#include <SDL2/SDL.h>", true},
      {"#include \"host/net/net_session.h\"", false},
      {"// #include \"host/sdl/sdl_host.h\"", false},  // a comment
      {"#include \"host/common/sdl/x.h\"", false},     // sdl/ only at the start
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::regex_search(c.line, kDesktopInclude), c.found) << c.line;
}

TEST(Seams, TheGameIncludesNoHostAndNoDeviceModel) {
  auto hits = includesMatching(
      std::regex(R"(^\s*#\s*include\s*"(host/|platform/device\.h|platform/internal\.h))"),
      {"host/", "tests/", "bench/", "tools/", "platform/"});
  EXPECT_TRUE(hits.empty()) << hits.front();
}

}  // namespace
