// The layers of the game run one way: game/ builds on shell/ and gfx/, never the other way round.
// gfx/ includes nothing from game/; shell/ includes only the menu's entry point (game/menu.h,
// for runMainMenu) to hand over to the main loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One layer's rule: the files below `folder` include nothing below `forbidden` except `allowed`.
struct LayerRule {
  std::string folder;
  std::string forbidden;
  std::vector<std::string> allowed;
};

const std::vector<LayerRule> kRules = {
    {"gfx/", "game/", {}},
    {"shell/", "game/", {"game/menu.h"}},
};

bool isSource(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".cpp" || ext == ".h" || ext == ".hpp" || ext == ".cc";
}

// Every include under `top` that breaks a rule, as "file:line: text". The included path is
// taken with any leading "./" or "../" steps removed, in either quote form.
std::vector<std::string> wrongIncludes(const fs::path& top) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*[<"]((\.\.?/)*)([^>"]+)[>"])");
  std::vector<std::string> hits;
  for (const LayerRule& rule : kRules) {
    const fs::path folder = top / rule.folder;
    if (!fs::is_directory(folder)) continue;
    for (auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || !isSource(entry.path())) continue;
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (!std::regex_search(line, m, kInclude)) continue;
        const std::string target = m[3].str();
        if (target.rfind(rule.forbidden, 0) != 0) continue;
        bool allowed = false;
        for (const std::string& a : rule.allowed) allowed = allowed || target == a;
        if (!allowed)
          hits.push_back(fs::relative(entry.path(), top).string() + ":" + std::to_string(n) + ": " +
                         line);
      }
    }
  }
  return hits;
}

TEST(Layers, GfxAndShellIncludeNothingOfTheGameButTheMenusEntryPoint) {
  std::string listed;
  for (const std::string& h : wrongIncludes(ZYRN_SOURCE_DIR)) listed += "\n  " + h;
  EXPECT_TRUE(listed.empty()) << "includes against the layers:" << listed;
}

// The check itself, over a small tree of its own: each case is one file with one line.
TEST(Layers, TheCheckFindsEveryFormOfAWrongInclude) {
  struct Case {
    const char* file;
    const char* line;
    bool wrong;
  };
  const Case cases[] = {
      {"gfx/a.cpp", "#include \"game/arena.h\"", true},
      {"gfx/b.h", "#  include <game/menu.h>", true},  // the menu is not gfx's either
      {"gfx/deep/c.cpp", "#include \"../game/modes.h\"", true},
      {"shell/d.cpp", "#include \"game/modes.h\"", true},
      {"shell/e.cpp", "#include \"./game/sound.h\"", true},
      {"shell/f.cpp", "#include \"game/menu.h\"", false},      // the entry point
      {"shell/g.cpp", "// #include \"game/arena.h\"", false},  // a comment
      {"shell/h.txt", "#include \"game/arena.h\"", false},     // not a source file
      {"gfx/i.cpp", "#include \"gfx/game/x.h\"", false},       // game/ only at the start
      {"game/j.cpp", "#include \"gfx/tga.h\"", false},         // the game builds on both
  };
  const fs::path top = fs::path(testing::TempDir()) / "zyrn_layers";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.line);
    fs::remove_all(top);
    fs::create_directories((top / c.file).parent_path());
    std::ofstream(top / c.file) << "// a file\n" << c.line << "\n";
    const std::vector<std::string> hits = wrongIncludes(top);
    EXPECT_EQ(hits.size(), c.wrong ? 1u : 0u);
    if (c.wrong && !hits.empty()) {
      EXPECT_EQ(hits[0], std::string(c.file) + ":2: " + c.line);
    }
  }
  fs::remove_all(top);
}

}  // namespace
