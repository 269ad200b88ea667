// The browser build's seam: only the browser host (host/web) sees emscripten, so the game, the
// platform and the other hosts build the same for the desktop and the browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

TEST(WebSeams, NoFileOutsideTheBrowserHostIncludesEmscripten) {
  namespace fs = std::filesystem;
  const fs::path top = ZYRN_SOURCE_DIR;
  const std::regex include(R"(^\s*#\s*include\s*[<"]emscripten)");
  // Build folders are not entered: tests running beside this one make and remove files there.
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it) {
    const auto& entry = *it;
    std::string rel = fs::relative(entry.path(), top).string();
    if ((rel.rfind("build", 0) == 0 || rel.rfind(".git", 0) == 0) && entry.is_directory()) {
      it.disable_recursion_pending();
      continue;
    }
    std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || rel.rfind("build", 0) == 0 || rel.rfind(".git", 0) == 0 ||
        rel.rfind("host/web/", 0) == 0 || (ext != ".cpp" && ext != ".h"))
      continue;
    std::ifstream in(entry.path());
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      EXPECT_FALSE(std::regex_search(line, include)) << rel << ":" << n << ": " << line;
    }
  }
}

}  // namespace
