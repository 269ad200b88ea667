// The host's own keys: the one table (host/common/host_keys.h), and what is made from it or
// checked against it: --help (and so the manual page) and README.md's "Desktop controls" table,
// the reference the browser page's keys are compared with.
#include "host/common/host_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/common/options.h"

namespace {

using automation::HostAction;
namespace id = automation::usage_id;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The rows of README.md's "Desktop controls" table: {device cell, desktop cell}.
std::vector<std::pair<std::string, std::string>> readmeControls() {
  std::istringstream in(slurp(ZYRN_SOURCE_DIR "/README.md"));
  std::vector<std::pair<std::string, std::string>> rows;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "### Desktop controls")
      inside = true;
    else if (inside && line.rfind("#", 0) == 0)
      break;
    if (!inside || line.rfind("| ", 0) != 0 || line.rfind("| Device |", 0) == 0) continue;
    size_t bar = line.find(" | ");
    rows.emplace_back(trim(line.substr(2, bar - 2)),
                      trim(line.substr(bar + 3, line.size() - bar - 4)));
  }
  return rows;
}

// The keys a desktop cell names before its explanation: "F11 or Alt+Enter" -> {F11, Alt+Enter};
// "P (losing ...)" -> {P}; "Space: pen down ..." -> {Space}.
std::vector<std::string> keysOfCell(std::string cell) {
  cell = cell.substr(0, std::min(cell.find(" ("), cell.find(':')));
  std::vector<std::string> keys;
  for (size_t at = 0;;) {
    size_t next = cell.find(" or ", at);
    keys.push_back(cell.substr(at, next - at));
    if (next == std::string::npos) return keys;
    at = next + 4;
  }
}

// Each line of the table (its keys grouped by what they do) is a row of the README's table: the
// row's device cell is the line's help text and its desktop cell names the same keys in the same
// order. And every README row is either one of those or a control the table does not hold (the
// device's default buttons, the stylus, the pads, the close button), so a host key the README
// names must be in the table too.
TEST(HostKeys, TheReadmesDesktopControlsAreTheTable) {
  auto readme = readmeControls();
  ASSERT_GT(readme.size(), 8u) << "README.md has its 'Desktop controls' table";
  const std::vector<std::string> notHostKeys = {
      "direction pad (codes 0x25 left, 0x26 up, 0x27 right, 0x28 down)",
      "application buttons 1–4 (codes 193–196)",
      "stylus",
      "direction pad, by game controller",
      "application buttons 1–4, by game controller",
      "a stylus tap, by game controller",
      "quit"};
  auto lines = automation::hostKeyLines(true);
  for (const auto& l : lines) {
    auto row = std::find_if(readme.begin(), readme.end(),
                            [&](const auto& r) { return r.first == l.first->help; });
    ASSERT_NE(row, readme.end()) << "README.md has no row '| " << l.first->help << " | ...'";
    EXPECT_EQ(keysOfCell(row->second), l.labels) << row->second;
  }
  for (const auto& r : readme) {
    bool hostKey = std::any_of(lines.begin(), lines.end(),
                               [&](const auto& l) { return r.first == l.first->help; });
    bool other = std::find(notHostKeys.begin(), notHostKeys.end(), r.first) != notHostKeys.end();
    EXPECT_TRUE(hostKey || other) << "README.md's row '" << r.first
                                  << "' is neither in the host's key table nor a device control";
  }
}

// --help (and the manual page made from it) lists every line of the table under "Desktop keys:".
TEST(HostKeys, HelpListsEveryKeyWithWhatItDoes) {
  std::string help = automation::helpText();
  size_t section = help.find("\nDesktop keys:\n");
  ASSERT_NE(section, std::string::npos);
  std::string keys = help.substr(section, help.find("\n\n", section + 1) - section);
  for (const auto& l : automation::hostKeyLines(true)) {
    std::string labels;
    for (const std::string& label : l.labels) labels += (labels.empty() ? "" : ", ") + label;
    size_t at = keys.find("\n  " + labels + " ");
    ASSERT_NE(at, std::string::npos) << labels << " in\n" << keys;
    std::string line = keys.substr(at + 1, keys.find('\n', at + 1) - at - 1);
    EXPECT_EQ(trim(line.substr(2 + labels.size())), l.first->help) << line;
  }
}

// Which key and modifier is which row, and which ones --keys may not bind.
TEST(HostKeys, EachKeyAndModifierFindsItsRow) {
  const struct {
    int position;
    bool alt;
    HostAction action;  // None: no row of the host's own
    bool reserved;
  } cases[] = {
      {id::kF11, false, HostAction::ToggleFullscreen, true},
      {id::kF11, true, HostAction::ToggleFullscreen, true},
      {id::kReturn, true, HostAction::ToggleFullscreen, false},
      {id::kKeypadEnter, true, HostAction::ToggleFullscreen, false},
      {id::kReturn, false, HostAction::None, false},  // Enter alone: bindable
      {id::kKeypadEnter, false, HostAction::None, false},
      {id::kP, false, HostAction::TogglePause, true},
      {id::kP, true, HostAction::TogglePause, true},  // with a modifier still the host's
      {id::kF1, false, HostAction::ToggleHelp, true},
      {id::kF12, false, HostAction::Screenshot, true},
      {id::kSpace, false, HostAction::None,
       false},  // the tap's default key: a --keys file moves it
      {4 /* A */, false, HostAction::None, false},
      {0, false, HostAction::None, false},
  };
  for (const auto& c : cases) {
    const automation::HostKey* k = automation::hostKeyAt(c.position, c.alt);
    EXPECT_EQ(k ? k->action : HostAction::None, c.action) << c.position << (c.alt ? " +Alt" : "");
    EXPECT_EQ(automation::reservedKey(c.position) != nullptr, c.reserved) << c.position;
  }
  EXPECT_EQ(automation::keyLabel(*automation::hostKeyAt(id::kReturn, true)), "Alt+Enter");
}

}  // namespace
