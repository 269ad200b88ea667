// The desktop's key help as laid out for the panel: a long list of keys is cut at a name with
// how many more, and a network session's status keeps every figure whole.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/sdl/input.h"
#include "host/sdl/overlay.h"
#include "host/sdl/sdl_host.h"
#include "platform/device.h"
#include "support/device_fixture.h"
#include "tests/host/process.h"
#include "tests/host/sdl/sdl_input.h"

namespace {

using namespace sdltest;

// A --keys file that binds many keys to one input: the key help wraps the list between names, and
// when the whole help would not fit on the screen, cuts it at a name with "… +N" (N the names left
// out); every line fits the panel and the host's own keys are all still listed.
TEST_F(SdlInput, TheKeyHelpFitsALongListOfKeys) {
  std::vector<std::string> many;
  for (char c = 'A'; c <= 'Z'; ++c)
    if (!std::strchr("WSADP", c)) many.push_back(std::string(1, c));
  for (char c = '0'; c <= '9'; ++c) many.push_back(std::string(1, c));
  for (int i = 0; i <= 9; ++i) many.push_back("Keypad " + std::to_string(i));
  for (int i = 2; i <= 10; ++i)
    if (i != 9) many.push_back("F" + std::to_string(i));  // F9: the clip's
  for (const char* k : {"Left Shift", "Right Shift", "Left Ctrl", "Right Ctrl", "Tab", "Backspace",
                        "Insert", "Home", "End", "PageUp", "PageDown", "Delete"})
    many.push_back(k);
  const struct {
    const char* what;
    size_t upKeys;  // bound to up, the rest one each to button1..button4 in turn
    bool cut;       // the up list cannot be shown whole
  } cases[] = {
      {"a few: beside the control", 2, false},
      {"a dozen: wrapped below it", 12, false},
      {"every key on up: cut with a count", many.size(), true},
      {"many on every input: each cut to its line", 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    for (size_t i = 0; i < many.size(); ++i) {
      if (i < c.upKeys)
        text += many[i] + " = up\n";
      else if (c.upKeys == 20)
        text += many[i] + " = button" + std::to_string(1 + i % 4) + "\n";
    }
    ASSERT_FALSE(keys(text));
    auto rows = sdlhost::helpRows(input_->labels());
    size_t hostFrom = 0;
    auto lines = sdlhost::layoutHelp(rows, &hostFrom);
    EXPECT_LE(lines.size(), size_t{sdlhost::kHelpMaxLines});
    // The up row's keys as shown, in order, and the count of those left out.
    std::vector<std::string> shown;
    size_t leftOut = 0;
    bool inUp = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto& l = lines[i];
      size_t width = l.indented ? sdlhost::kHelpIndentedChars : sdlhost::kHelpLineChars;
      EXPECT_LE(l.left.size() + (l.left.empty() ? 0 : 2) + l.right.size(), width) << l.right;
      if (!l.left.empty()) inUp = l.left == "PAD UP";
      if (!inUp || i >= hostFrom) continue;
      // Names are separated by ", "; names may hold spaces ("Keypad 1").
      std::string rest = l.right;
      for (size_t at = 0; at < rest.size();) {
        size_t comma = rest.find(", ", at);
        std::string one =
            rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!one.empty() && one.back() == ',') one.pop_back();
        if (one.rfind(std::string(1, sdlhost::kEllipsis) + " +", 0) == 0)
          leftOut = std::stoul(one.substr(3));
        else if (!one.empty())
          shown.push_back(one);
        if (comma == std::string::npos) break;
        at = comma + 2;
      }
    }
    std::vector<std::string> expected = input_->labels()[0].names;
    ASSERT_LE(shown.size(), expected.size());
    EXPECT_EQ(shown, std::vector<std::string>(expected.begin(), expected.begin() + shown.size()))
        << "whole names, in order";
    EXPECT_EQ(shown.size() + leftOut, expected.size()) << "the count is of the names left out";
    EXPECT_EQ(leftOut > 0, c.cut);
    // The host's own keys follow, whole.
    EXPECT_EQ(lines.size() - hostFrom, sdlhost::layoutHelp({}, nullptr).size());
    for (size_t i = hostFrom; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].right.find(sdlhost::kEllipsis), std::string::npos);
  }
}

}  // namespace

// A network session's status in the key help: its two rows keep every figure whole on the panel
// (as one row the status was cut with "…" at the peer's port and the loss).
TEST(SdlHelp, TheSessionsStatusFitsThePanelWhole) {
  using sdlhost::HelpRow;
  struct Case {
    std::string status;
    std::vector<HelpRow> rows;
  };
  const Case cases[] = {
      {"host, peer 127.0.0.1:38136; round trip 100 ms, D 2, loss 0.0 %",
       {{"host", {"127.0.0.1:38136"}}, {"RTT 100 ms", {"D 2", "loss 0.0 %"}}}},
      {"guest, peer 203.0.113.250:65535; round trip 1200 ms, D 8, loss 12.5 %",
       {{"guest", {"203.0.113.250:65535"}}, {"RTT 1200 ms", {"D 8", "loss 12.5 %"}}}},
      {"something else", {{"NETWORK", {"something else"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::vector<HelpRow> rows = sdlhost::sessionHelpRows(c.status);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].control, c.rows[i].control);
      EXPECT_EQ(rows[i].keys, c.rows[i].keys);
    }
    // With the default rows, nothing of the help is cut.
    std::vector<HelpRow> all = sdlhost::defaultHelpRows();
    all.insert(all.end(), rows.begin(), rows.end());
    size_t hostFrom = 0;
    for (const sdlhost::HelpLine& l : sdlhost::layoutHelp(all, &hostFrom))
      EXPECT_EQ((l.left + l.right).find(sdlhost::kEllipsis), std::string::npos)
          << l.left << " | " << l.right;
  }
}
