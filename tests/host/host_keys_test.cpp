// The host's own keys: the one table (host/common/host_keys.h), and what is made from it or
// checked against it: --help (and so the manual page) and README.md's "Desktop controls" table,
// the reference the browser page's keys are compared with.
#include "host/common/host_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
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
      {id::kF9, false, HostAction::Clip, true},
      {4 /* A */, false, HostAction::None, false},
      {0, false, HostAction::None, false},
      // The replay viewer's keys are nobody's in a session: the pad's arrows, free for --keys.
      {id::kK, false, HostAction::None, false},
      {id::kLeft, false, HostAction::None, false},
      {id::kPeriod, false, HostAction::None, false},
      {id::kHome, false, HostAction::None, false},
  };
  for (const auto& c : cases) {
    const automation::HostKey* k = automation::hostKeyAt(c.position, c.alt);
    EXPECT_EQ(k ? k->action : HostAction::None, c.action) << c.position << (c.alt ? " +Alt" : "");
    EXPECT_EQ(automation::reservedKey(c.position) != nullptr, c.reserved) << c.position;
  }
  // In the viewer: its own keys, and the session's that act there too.
  const struct {
    int position;
    bool alt;
    HostAction action;
  } viewer[] = {
      {id::kSpace, false, HostAction::ViewPlay},
      {id::kK, false, HostAction::ViewPlay},
      {id::kP, false, HostAction::TogglePause},
      // ".", ",", "[" and "]" go by what their key types (below), not where it is.
      {id::kPeriod, false, HostAction::None},
      {id::kComma, false, HostAction::None},
      {id::kLeftBracket, false, HostAction::None},
      {id::kRightBracket, false, HostAction::None},
      {id::kLeft, false, HostAction::ViewSeekBack},
      {id::kRight, false, HostAction::ViewSeekOn},
      {id::kHome, true, HostAction::ViewToStart},
      {id::kF9, false, HostAction::Clip},
      {id::kF1, false, HostAction::ToggleHelp},
      {id::kReturn, true, HostAction::ToggleFullscreen},
      {id::kReturn, false, HostAction::None},
      {4 /* A */, false, HostAction::None},
  };
  for (const auto& c : viewer) {
    const automation::HostKey* k =
        automation::hostKeyAt(c.position, c.alt, automation::KeyPlace::Viewer);
    EXPECT_EQ(k ? k->action : HostAction::None, c.action) << "viewer: " << c.position;
  }
  EXPECT_EQ(automation::keyLabel(*automation::hostKeyAt(id::kReturn, true)), "Alt+Enter");
  // What a key types: the viewer's four keys there, nothing in a session or for other text.
  const struct {
    const char* text;
    automation::KeyPlace place;
    HostAction action;
  } typed[] = {
      {".", automation::KeyPlace::Viewer, HostAction::ViewStepOn},
      {",", automation::KeyPlace::Viewer, HostAction::ViewStepBack},
      {"[", automation::KeyPlace::Viewer, HostAction::ViewSlower},
      {"]", automation::KeyPlace::Viewer, HostAction::ViewFaster},
      {".", automation::KeyPlace::Session, HostAction::None},
      {";", automation::KeyPlace::Viewer, HostAction::None},
      {"K", automation::KeyPlace::Viewer, HostAction::None},  // K goes by its position
      {"", automation::KeyPlace::Viewer, HostAction::None},
  };
  for (const auto& c : typed) {
    const automation::HostKey* k = automation::hostKeyTyped(c.text, c.place);
    EXPECT_EQ(k ? k->action : HostAction::None, c.action) << "typed '" << c.text << "'";
  }
}

// The key help lists what acts where it is shown: a session's lists none of the viewer's keys (they
// are the device's there), the viewer's lists them without the "replay viewer: " their help
// starts with, beside the session's keys that work there too; --help lists every row.
TEST(HostKeys, EachPlaceListsTheKeysThatActThere) {
  using automation::KeyPlace;
  auto helps = [](const std::vector<automation::HostKeyLine>& lines, KeyPlace place) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(automation::helpIn(*l.first, place));
    return out;
  };
  auto has = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  auto session = helps(automation::hostKeyLines(false, KeyPlace::Session), KeyPlace::Session);
  auto viewer = helps(automation::hostKeyLines(false, KeyPlace::Viewer), KeyPlace::Viewer);
  auto all = helps(automation::hostKeyLines(true), KeyPlace::Session);
  EXPECT_TRUE(has(session, "clip of the last 20 s"));
  EXPECT_TRUE(has(session, "pause / resume"));
  for (const auto& h : session) EXPECT_EQ(h.find("viewer"), std::string::npos) << h;
  for (const char* h :
       {"play / pause", "one frame on", "one frame back", "half speed", "double speed", "5 s back",
        "5 s on", "to the start", "clip of the last 20 s", "key help on/off", "screenshot"})
    EXPECT_TRUE(has(viewer, h)) << h;
  EXPECT_FALSE(has(viewer, "a stylus tap"));
  EXPECT_TRUE(has(all, "replay viewer: play / pause"));
  EXPECT_TRUE(has(all, "a stylus tap"));
  EXPECT_EQ(all.size(), session.size() + 1 + 8) << "the tap's line and the viewer's 8";
}

}  // namespace
