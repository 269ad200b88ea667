// The page as a player meets it: real key, gamepad and touch-pad events sent to headless Chromium
// (tests/web/drive.py), and the input the device received, from the page's recording
// (?record=1: the script format, stamped with the last presented frame). Where the screen sits and
// where a touch lands are window_test.cpp's, the sound sound_test.cpp's.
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

// The keys of the desktop: arrows for the direction pad, W/S/A/D for buttons 1 to 4, by position.
TEST_F(InputTest, KeysAreTheDesktopsAndEveryKeyUpFollowsAFrameWithTheKeyDown) {
  const std::pair<const char*, const char*> keys[] = {
      {"ArrowUp", "up"},   {"ArrowDown", "down"}, {"ArrowLeft", "left"}, {"ArrowRight", "right"},
      {"KeyW", "button1"}, {"KeyS", "button2"},   {"KeyA", "button3"},   {"KeyD", "button4"}};
  std::string steps = "wait-frames 2\n";
  for (auto& [code, name] : keys) steps += std::string("key ") + code + "\n";
  // Quicker than any frame: two keys down and up within one task of the page.
  steps +=
      "wait-for !Module.zyrnPage.pending()\nwait-more 3\n"
      "js for (const c of ['ArrowUp', 'KeyD']) { window.dispatchEvent(new "
      "KeyboardEvent('keydown', {code: c})); window.dispatchEvent(new KeyboardEvent('keyup', "
      "{code: c})); }\n";
  ServedSite site;
  Driven d = split(site.drive(kQuery, steps));
  ASSERT_EQ(d.record.size(), 20u);
  std::vector<std::string> names;
  for (auto& [code, name] : keys) names.push_back(name);
  expectEachPressHeldForAFrame({d.record.begin(), d.record.begin() + 16}, names);
  // The quick pair: both downs at once, both ups exactly two frames later (the desktop's minimum
  // key hold: the device presents two frames with a key down).
  std::vector<std::string> last(d.record.begin() + 16, d.record.end());
  EXPECT_EQ(events(last), (std::vector<std::string>{"key down up", "key down button4", "key up up",
                                                    "key up button4"}));
  EXPECT_EQ(frameOf(last[1]), frameOf(last[0]));
  EXPECT_EQ(frameOf(last[2]), frameOf(last[0]) + 2);
  EXPECT_EQ(frameOf(last[3]), frameOf(last[0]) + 2);
}

TEST_F(InputTest, SpaceTapsWhereTheStylusLastWentDown) {
  ServedSite site;
  Driven d = split(site.drive(kQuery,
                              "wait-frames 2\nkey Space\nclick 30 250\nkey Space\n"
                              "mouse-down 10 10\nmouse-move 200 300\nmouse-up 200 300\n"
                              "key Space\n"));
  std::vector<std::string> expected = {"tap 120 160",  // before any touch: the middle
                                       "pen down 30 250",  "pen up", "tap 30 250", "pen down 10 10",
                                       "pen move 200 300", "pen up", "tap 10 10"};
  EXPECT_EQ(events(d.record), expected);
}

// Gamepads through the browser's Gamepad API (two stand-in pads in the standard mapping): the
// first's d-pad and stick are the direction pad, the second's the buttons; A taps; Start pauses;
// a pad that goes away lets go of what it held.
TEST_F(InputTest, GamepadsAreTheDirectionPadAndTheButtons) {
  const std::string setup =
      "js const pad = (i) => ({index: i, connected: true, axes: [0, 0, 0, 0], buttons: "
      "Array.from({length: 17}, () => ({pressed: false}))}); window.pads = [pad(0), pad(3)]; "
      "navigator.getGamepads = () => window.pads\n";
  auto set = [](const std::string& what) { return "js window." + what + "\nsleep 150\n"; };
  std::string steps =
      "wait-frames 2\n" + setup + set("pads[0].buttons[15].pressed = true") +
      set("pads[0].buttons[15].pressed = false") + set("pads[1].axes[1] = -0.9") +
      set("pads[1].axes[1] = 0.1") + set("pads[0].axes[0] = -1") + set("pads[0].axes[0] = 0") +
      set("pads[1].buttons[0].pressed = true") + set("pads[1].buttons[0].pressed = false") +
      set("pads[0].buttons[9].pressed = true") +
      "print [Module.zyrnPage.frames, !document.getElementById('pause').hidden]\n" +
      set("pads[0].buttons[9].pressed = false") + "sleep 300\n" + "print Module.zyrnPage.frames\n" +
      set("pads[0].buttons[9].pressed = true") + set("pads[0].buttons[9].pressed = false") +
      set("pads[1].buttons[14].pressed = true") +
      "js window.pads = [window.pads[0]]; window.dispatchEvent(new Event('gamepaddisconnected'))\n"
      "sleep 150\n";
  ServedSite site;
  Driven d = split(site.drive(kQuery, steps));
  EXPECT_EQ(events(d.record),
            (std::vector<std::string>{"key down right", "key up right", "key down button1",
                                      "key up button1", "key down left", "key up left",
                                      "tap 120 160", "key down button3", "key up button3"}));
  ASSERT_EQ(d.values.size(), 2u);
  EXPECT_NE(d.values[0].find("true]"), std::string::npos) << "Start pauses";
  EXPECT_EQ(std::stol(d.values[1]), std::stol(d.values[0].substr(1))) << "a frame while paused";
}

// The desktop's rules for pads: a pad keeps its role while plugged in (unplugging the first does
// not turn the blue player's pad into the direction pad; a third pad waiting takes the freed
// role), and the stick counts past a quarter of its travel on its dominant axis only.
TEST_F(InputTest, GamepadsKeepTheirRolesAndTheStickTakesItsDominantAxis) {
  const std::string setup =
      "js const pad = (i) => ({index: i, connected: true, axes: [0, 0, 0, 0], buttons: "
      "Array.from({length: 17}, () => ({pressed: false}))}); window.pads = [pad(0), pad(1)]; "
      "navigator.getGamepads = () => window.pads\nwait-more 4\n";
  // The page reads the pads at each frame: four frames on, the change has been read and any key
  // it let go has been held its two frames.
  auto set = [](const std::string& what) { return "js window." + what + "\nwait-more 4\n"; };
  std::string steps =
      "wait-frames 2\n" + setup +
      // The stick: inside the dead zone, just past it, a diagonal leaning right, an exact one.
      set("pads[0].axes[0] = 0.24") + set("pads[0].axes[0] = 0.26") + set("pads[0].axes[0] = 0") +
      set("pads[0].axes[0] = 0.7; window.pads[0].axes[1] = -0.6") +
      set("pads[0].axes[0] = 0; window.pads[0].axes[1] = 0") +
      set("pads[0].axes[0] = -0.5; window.pads[0].axes[1] = 0.5") +
      set("pads[0].axes[0] = 0; window.pads[0].axes[1] = 0") +
      // The first pad unplugged: the second stays the buttons; a third comes as the direction pad.
      set("pads = [window.pads[1]]") + set("pads[0].buttons[12].pressed = true") +
      set("pads[0].buttons[12].pressed = false") + set("pads.push(pad(2))") +
      set("pads[1].buttons[12].pressed = true") + set("pads[1].buttons[12].pressed = false");
  ServedSite site;
  Driven d = split(site.drive(kQuery, steps));
  EXPECT_EQ(events(d.record),
            (std::vector<std::string>{
                "key down right", "key up right", "key down right", "key up right", "key down down",
                "key up down", "key down button1", "key up button1", "key down up", "key up up"}));
}

// A key held from the keyboard and a gamepad at once is down until both have let go.
TEST_F(InputTest, AKeyHeldFromTwoSourcesIsDownUntilBothLetGo) {
  const std::string steps =
      "wait-frames 2\n"
      "js const pad = {index: 0, connected: true, axes: [0, 0, 0, 0], buttons: "
      "Array.from({length: 17}, () => ({pressed: false}))}; window.pads = [pad]; "
      "navigator.getGamepads = () => window.pads\n"
      "key-down ArrowRight\nwait-more 4\n"
      "js window.pads[0].buttons[15].pressed = true\nwait-more 4\n"
      "key-up ArrowRight\nwait-more 6\n"
      "print Module.zyrnPage.frames\n"
      "js window.pads[0].buttons[15].pressed = false\nwait-more 4\n";
  ServedSite site;
  Driven d = split(site.drive(kQuery, steps));
  ASSERT_EQ(events(d.record), (std::vector<std::string>{"key down right", "key up right"}));
  ASSERT_EQ(d.values.size(), 1u);
  EXPECT_GE(frameOf(d.record[1]), std::stol(d.values[0])) << "let go with the keyboard's key-up";
}

// Each part of the two pads holds its key while the finger is on it.
TEST_F(InputTest, TheTouchPadsAreTheDirectionPadAndTheFourButtons) {
  const std::pair<const char*, const char*> parts[] = {
      {"dpad up", "up"},           {"dpad down", "down"},       {"dpad left", "left"},
      {"dpad right", "right"},     {"buttons up", "button1"},   {"buttons down", "button2"},
      {"buttons left", "button3"}, {"buttons right", "button4"}};
  std::string steps = "wait-frames 2\n";
  std::vector<std::string> names;
  for (auto& [part, name] : parts) {
    steps += std::string("pad ") + part + "\n";
    names.push_back(name);
  }
  ServedSite site;
  Driven d = split(site.drive(kQuery, steps, 390, 844, 3, true));
  expectEachPressHeldForAFrame(d.record, names);
}

}  // namespace
