// The page's input in a second engine, headless Firefox ESR (tests/web/drive.py --firefox).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/web/browser.h"
#include "tests/web/input_fixture.h"

namespace {

using browser::Driven;
using browser::ServedSite;
using browser::split;
using namespace webinput;

// The same input in a second engine, headless Firefox ESR (tests/web/drive.py --firefox): the
// stylus lands on the pixel under the pointer, the keys are the desktop's with the key hold, P
// pauses with the marker saying how to resume, a first touch lands where it touched, and pads
// keep their roles.
class FirefoxInputTest : public browser::FirefoxTest {};

TEST_F(FirefoxInputTest, TheStylusTheKeysAndPause) {
  std::string steps = "wait-frames 2\n";
  std::vector<std::string> expected;
  for (auto& p : std::vector<std::pair<int, int>>{{0, 0}, {239, 319}, {100, 50}, {17, 300}}) {
    std::string at = std::to_string(p.first) + " " + std::to_string(p.second);
    steps += "click " + at + "\n";
    expected.push_back("pen down " + at);
    expected.push_back("pen up");
  }
  steps +=
      "key ArrowLeft\nwait-more 4\nkey KeyD\nwait-more 4\nkey Space\nwait-more 4\nkey KeyP\n"
      "wait-for !document.getElementById('pause').hidden\n"
      "print document.getElementById('pause').innerText\nkey ArrowUp\nkey KeyP\n";
  for (const char* e :
       {"key down left", "key up left", "key down button4", "key up button4", "tap 17 300"})
    expected.push_back(e);
  ServedSite site;
  Driven d = split(site.driveFirefox(kQuery, steps, 1000, 700, 1.5));
  EXPECT_EQ(events(d.record), expected);
  ASSERT_EQ(d.values.size(), 1u);
  EXPECT_EQ(d.values[0], "\"PAUSE\\nP or click to resume\"");
}

// The sound's prompt stays inside a 1366x682 window, where the screen at scale 2 fills the height.
TEST_F(FirefoxInputTest, TheSoundPromptIsInsideTheWindow) {
  ServedSite site;
  Driven d = split(site.driveFirefox(
      kQuery,
      "wait-frames 2\nprint document.getElementById('message').hidden\n"
      "print document.getElementById('message').getBoundingClientRect().bottom <= innerHeight\n",
      1366, 682));
  EXPECT_EQ(d.values, (std::vector<std::string>{"false", "true"}));
}

TEST_F(FirefoxInputTest, TheFirstTouchLandsWhereItTouched) {
  std::string steps =
      "wait-frames 2\nfinger-down 100 50 1\nfinger-move 120 60 1\nwait-more 3\nfinger-up 1\n"
      "wait-more 3\nprint document.getElementById('controls').hidden\ntouch 200 300\n";
  ServedSite site;
  Driven d = split(site.driveFirefox(kQuery, steps, 600, 900, 1, "fine-touch"));
  ASSERT_EQ(d.values.size(), 1u);
  EXPECT_EQ(d.values[0], "false") << "the touch controls came out";
  EXPECT_EQ(events(d.record), (std::vector<std::string>{"pen down 100 50", "pen move 120 60",
                                                        "pen up", "pen down 200 300", "pen up"}));
}

TEST_F(FirefoxInputTest, PadsKeepTheirRolesAndTheStickTakesItsDominantAxis) {
  auto set = [](const std::string& what) { return "js window." + what + "\nwait-more 4\n"; };
  std::string steps =
      "wait-frames 2\n"
      "js window.pad = (i) => ({index: i, connected: true, axes: [0, 0, 0, 0], buttons: "
      "Array.from({length: 17}, () => ({pressed: false}))}); window.pads = [pad(0), pad(1)]; "
      "navigator.getGamepads = () => window.pads\nwait-more 4\n" +
      set("pads[0].axes[0] = 0.7; window.pads[0].axes[1] = -0.6") +
      set("pads[0].axes[0] = 0; window.pads[0].axes[1] = 0") + set("pads = [window.pads[1]]") +
      set("pads[0].buttons[12].pressed = true") + set("pads[0].buttons[12].pressed = false");
  ServedSite site;
  Driven d = split(site.driveFirefox(kQuery, steps));
  EXPECT_EQ(events(d.record), (std::vector<std::string>{"key down right", "key up right",
                                                        "key down button1", "key up button1"}));
}

}  // namespace
