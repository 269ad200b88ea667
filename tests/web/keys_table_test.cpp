// The page's own keys (web/keys.js: HOST_KEYS, and the desktop's host keys the page leaves to the
// browser) against README.md's "Desktop controls" table, the players' reference for the host's
// keys: each host key of the table is the page's or left to the browser with a reason, and each
// key the page has does what the table says.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/device_fixture.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The table's rows (device, desktop) under "### Desktop controls".
std::vector<std::pair<std::string, std::string>> desktopControls() {
  std::istringstream in(slurp(ZYRN_SOURCE_DIR "/README.md"));
  std::vector<std::pair<std::string, std::string>> rows;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) == 0) inside = line.find("Desktop controls") != std::string::npos;
    if (!inside || line.rfind("|", 0) != 0 || line.rfind("|---", 0) == 0) continue;
    size_t mid = line.find(" | ");
    if (mid == std::string::npos) continue;
    std::string device = trim(line.substr(1, mid - 1)), desktop = line.substr(mid + 3);
    desktop = trim(desktop.substr(0, desktop.rfind('|')));
    if (device == "Device") continue;  // the heading row
    rows.emplace_back(device, desktop);
  }
  return rows;
}

// The host keys a desktop cell starts with: "F11 or Alt+Enter" -> F11, Alt+Enter; "P (...)" -> P;
// none for the device's own keys ("arrow keys", "W, S, A, D (by position...)").
std::vector<std::string> hostKeysOf(const std::string& desktop) {
  std::string head = desktop.substr(0, desktop.find_first_of(":(;"));
  std::vector<std::string> keys;
  static const std::regex key(
      "^(F[0-9]+|[A-Z]|Space|Esc|Enter|Tab|(Alt|Ctrl|Shift)\\+[A-Za-z0-9]+)$");
  size_t at = 0;
  while (at <= head.size()) {
    size_t next = head.find(" or ", at);
    std::string word =
        trim(head.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (!std::regex_match(word, key)) return {};
    keys.push_back(word);
    if (next == std::string::npos) break;
    at = next + 4;
  }
  return keys;
}

TEST(PageKeys, ThePagesHostKeysAreTheDesktopControlsTables) {
  const std::string file = slurp(ZYRN_SOURCE_DIR "/web/keys.js");
  ASSERT_FALSE(file.empty());
  // HOST_KEYS's rows (the replay viewer's keys are a table of their own, below).
  const size_t hostKeys = file.find("export const HOST_KEYS");
  ASSERT_NE(hostKeys, std::string::npos);
  const std::string js = file.substr(hostKeys, file.find("];", hostKeys) - hostKeys);
  std::map<std::string, std::string> page;  // key -> what it does
  static const std::regex row(
      "\\{ code: '[^']+', key: '([^']+)', action: '[^']+', does: '([^']+)' \\}");
  for (auto it = std::sregex_iterator(js.begin(), js.end(), row); it != std::sregex_iterator();
       ++it)
    page[(*it)[1]] = (*it)[2];
  std::set<std::string> left;
  static const std::regex leftRow("\\{ key: '([^']+)', why: ");
  for (auto it = std::sregex_iterator(file.begin(), file.end(), leftRow);
       it != std::sregex_iterator(); ++it)
    left.insert((*it)[1]);
  ASSERT_EQ(page.size(), 2u) << "web/keys.js: HOST_KEYS not read";

  // The desktop's replay viewer's rows ("replay viewer: ...") act only in that viewer, which the
  // page does not have: its Space stays the tap.
  std::map<std::string, std::string> readme;  // host key -> the device column
  for (const auto& [device, desktop] : desktopControls())
    if (device.rfind("replay viewer: ", 0) != 0)
      for (const std::string& k : hostKeysOf(desktop)) readme[k] = device;
  ASSERT_GE(readme.size(), 4u) << "README.md: the Desktop controls table not read";

  for (const auto& [key, does] : page) {
    ASSERT_TRUE(readme.count(key)) << key << ": the page's key is not in README's table";
    EXPECT_EQ(readme[key], does) << key;
    EXPECT_FALSE(left.count(key)) << key << ": both the page's and left to the browser";
  }
  for (const auto& [key, does] : readme)
    EXPECT_TRUE(page.count(key) || left.count(key))
        << key << " (" << does
        << "): in README's table, neither the page's nor left to the browser";
  for (const std::string& key : left)
    EXPECT_TRUE(readme.count(key)) << key << ": left to the browser, but no host key of README's";
}

// The viewer's keys (VIEWER_KEYS) are docs/web.md's table of them, row for row: "| KEY | DOES |".
TEST(PageKeys, TheViewersKeysAreDocumented) {
  const std::string js = slurp(ZYRN_SOURCE_DIR "/web/keys.js");
  const std::string doc = slurp(ZYRN_SOURCE_DIR "/docs/web.md");
  const size_t at = js.find("export const VIEWER_KEYS");
  ASSERT_NE(at, std::string::npos);
  const std::string table = js.substr(at, js.find("];", at) - at);
  static const std::regex row(
      "\\{ code: '[^']+', key: '([^']+)', action: '[^']+',(?: by: -?[0-9]+,)? does: '([^']+)'"
      "(?:, typed: true)? \\}");
  int rows = 0;
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
       it != std::sregex_iterator(); ++it, ++rows)
    EXPECT_NE(doc.find("| " + (*it)[1].str() + " | " + (*it)[2].str() + " |"), std::string::npos)
        << (*it)[1] << ": not in docs/web.md's table of the viewer's keys";
  EXPECT_EQ(rows, 9) << "web/keys.js: VIEWER_KEYS not read";
}

}  // namespace
