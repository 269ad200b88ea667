// Where the page's screen and touch controls sit at phone and desktop sizes, and where a click or a
// finger lands, in headless Chromium (tests/web/drive.py): the stylus on the pixel under the
// pointer, a finger followed from a pad's middle, the first touch where it touched.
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

struct Window {
  const char* name;
  int width, height;
  double ratio;
  bool touch;
};

void PrintTo(const Window& w, std::ostream* os) { *os << w.name; }

const Window kWindows[] = {
    {"Desktop", 1280, 800, 1, false},
    {"SmallWindow", 500, 400, 1, false},
    {"HiDpiLaptop", 1000, 700, 1.5, false},
    {"Phone", 390, 844, 3, true},
    {"SmallPhone", 360, 640, 2, true},
    {"PhoneLandscape", 844, 390, 3, true},
    // A laptop's browser window where the screen at scale 2 fills the height.
    {"Laptop", 1366, 682, 1, false},
    // A short window where the screen, centred, would sit under the online bar.
    {"ShortWindow", 600, 360, 1, false},
};

class WindowTest : public InputTest, public ::testing::WithParamInterface<Window> {};

// A click, or a finger on a touch screen, lands on the device pixel under it, corners included.
TEST_P(WindowTest, TheStylusLandsOnThePixelUnderThePointer) {
  const Window& w = GetParam();
  const int points[][2] = {{0, 0}, {239, 319}, {100, 50}, {17, 300}, {239, 0}};
  std::string steps = "wait-frames 2\n";
  std::vector<std::string> expected;
  for (auto& p : points) {
    std::string at = std::to_string(p[0]) + " " + std::to_string(p[1]);
    steps += std::string(w.touch ? "touch " : "click ") + at + "\n";
    expected.push_back("pen down " + at);
    expected.push_back("pen up");
  }
  ServedSite site;
  Driven d = split(site.drive(kQuery, steps, w.width, w.height, w.ratio, w.touch));
  EXPECT_EQ(events(d.record), expected);
}

// The screen is a whole number of device pixels a pixel, fits the window, and on a touch screen
// the two pads sit inside the window beside or under it, never over it: under it in portrait,
// at the bottom corners where the thumbs are.
TEST_P(WindowTest, TheScreenIsSharpAndTheControlsAreBesideIt) {
  const Window& w = GetParam();
  std::string rect =
      "(e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })";
  std::string steps = "wait-frames 2\nprint " + rect + "(document.getElementById('screen'))\n" +
                      "print document.getElementById('controls').hidden\n" + "print " + rect +
                      "(document.getElementById('dpad'))\n" + "print " + rect +
                      "(document.getElementById('buttons'))\n" + "print " + rect +
                      "(document.getElementById('message'))\n" +
                      "print document.getElementById('message').hidden\n" + "print " + rect +
                      "(document.getElementById('onlinebar'))\n";
  ServedSite site;
  Driven d = split(site.drive(kQuery, steps, w.width, w.height, w.ratio, w.touch));
  ASSERT_EQ(d.values.size(), 7u);
  auto box = [](const std::string& json) {
    std::vector<double> v;
    std::istringstream in(json.substr(1));
    for (double x; in >> x;) {
      v.push_back(x);
      in.ignore(1);
    }
    return v;
  };
  std::vector<double> screen = box(d.values[0]);
  ASSERT_EQ(screen.size(), 4u);
  double devicePixels = (screen[2] - screen[0]) * w.ratio / 240;
  EXPECT_NEAR(devicePixels, std::round(devicePixels), 0.02) << "not a whole scale";
  EXPECT_GE(std::round(devicePixels), 1);
  EXPECT_NEAR((screen[3] - screen[1]) / (screen[2] - screen[0]), 320.0 / 240, 0.01);
  EXPECT_GE(screen[0], 0);
  EXPECT_GE(screen[1], 0);
  EXPECT_LE(screen[2], w.width + 0.5);
  EXPECT_LE(screen[3], w.height + 0.5);
  EXPECT_EQ(d.values[1], w.touch ? "false" : "true") << "the touch controls show on touch only";
  // The sound's prompt shows, inside the window and over the screen.
  EXPECT_EQ(d.values[5], "false") << "no prompt for sound";
  std::vector<double> prompt = box(d.values[4]);
  ASSERT_EQ(prompt.size(), 4u);
  EXPECT_GE(prompt[1], screen[1]);
  EXPECT_LE(prompt[3], std::min<double>(screen[3], w.height)) << "the prompt falls below";
  // The online bar is in the window and never over the screen.
  std::vector<double> bar = box(d.values[6]);
  ASSERT_EQ(bar.size(), 4u);
  EXPECT_GE(bar[0], 0);
  EXPECT_GE(bar[1], 0);
  EXPECT_LE(bar[2], w.width);
  EXPECT_TRUE(bar[2] <= screen[0] || bar[3] <= screen[1]) << "the online bar covers the screen";
  if (!w.touch) {
    // Centred on black: in the whole window, or where it would then be under the online bar, in
    // the room below the bar.
    EXPECT_NEAR(screen[0], w.width - screen[2], 1);
    if (std::abs(screen[1] - (w.height - screen[3])) > 1) {
      EXPECT_NEAR(screen[1] - (bar[3] + 4), w.height - screen[3], 1) << "neither centred";
    }
    return;
  }
  for (int i : {2, 3}) {
    std::vector<double> pad = box(d.values[i]);
    ASSERT_EQ(pad.size(), 4u);
    EXPECT_GE(pad[0], 0);
    EXPECT_LE(pad[2], w.width);
    EXPECT_LE(pad[3], w.height);
    EXPECT_GE(pad[2] - pad[0], 100) << "big enough for a thumb";
    bool apart =
        pad[2] <= screen[0] || pad[0] >= screen[2] || pad[3] <= screen[1] || pad[1] >= screen[3];
    EXPECT_TRUE(apart) << "a pad covers the screen";
    EXPECT_GE(pad[3], w.height * 0.8) << "the pads are at the bottom, under the thumbs";
  }
  std::vector<double> dpad = box(d.values[2]), buttons = box(d.values[3]);
  EXPECT_LT(dpad[2], buttons[0]) << "the direction pad on the left, the buttons on the right";
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowTest, ::testing::ValuesIn(kWindows),
                         [](const auto& info) { return std::string(info.param.name); });

// A finger that lands in a pad's middle, where it holds nothing, is followed all the same: slid
// onto an arm it holds that arm's key at once, not only after being lifted; a second finger on
// the other pad meanwhile holds its own.
TEST_F(InputTest, AFingerLandingInAPadsMiddleIsFollowed) {
  const std::string active =
      "print ['up', 'down'].map((p) => "
      "document.querySelector('#dpad .' + p).classList.contains('active'))\n";
  std::string steps = "wait-frames 2\npad-down dpad centre 1\nwait-more 4\n" + active +
                      "pad-move dpad up 1\nwait-more 4\n" + active +
                      "pad-down buttons centre 2\npad-move buttons right 2\nwait-more 4\n"
                      "finger-up 2\npad-move dpad down 1\nwait-more 4\n" +
                      active + "finger-up 1\nwait-more 4\n";
  ServedSite site;
  Driven d = split(site.drive(kQuery, steps, 390, 844, 3, true));
  ASSERT_EQ(d.values.size(), 3u);
  EXPECT_EQ(d.values[0], "[false, false]");
  EXPECT_EQ(d.values[1], "[true, false]");
  EXPECT_EQ(d.values[2], "[false, true]");
  EXPECT_EQ(events(d.record),
            (std::vector<std::string>{"key down up", "key down button4", "key up button4",
                                      "key up up", "key down down", "key up down"}));
}

// Where the page does not take the screen for a touch screen (no coarse pointer), the first touch
// brings the touch controls out, which moves the screen: the touch, and its slide, land where the
// finger is, and so does the next touch on the screen laid out anew.
TEST_F(InputTest, TheFirstTouchLandsWhereItTouchedThoughTheControlsComeOut) {
  const std::string where = "print document.getElementById('screen').getBoundingClientRect().top\n";
  std::string steps = "wait-frames 2\n" + where +
                      "finger-down 100 50 1\nfinger-move 120 60 1\nwait-more 3\nfinger-up 1\n"
                      "wait-more 3\n" +
                      where +
                      "print document.getElementById('controls').hidden\n"
                      "touch 200 300\n";
  ServedSite site;
  Driven d = split(site.drive(kQuery, steps, 600, 900, 1, /*touch=*/false, "fine-touch"));
  ASSERT_EQ(d.values.size(), 3u);
  EXPECT_NE(d.values[0], d.values[1]) << "the screen did not move: the fault is not shown";
  EXPECT_EQ(d.values[2], "false") << "the touch controls came out";
  EXPECT_EQ(events(d.record), (std::vector<std::string>{"pen down 100 50", "pen move 120 60",
                                                        "pen up", "pen down 200 300", "pen up"}));
}

}  // namespace
