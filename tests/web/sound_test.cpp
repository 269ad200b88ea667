// The page's pause and sound in headless Chromium (tests/web/drive.py): paused, the device stops
// and hears nothing; the sound starts at the first key and rests while paused; without audio
// worklets it takes the older path.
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

// P pauses: no frame, and no key reaches the device; P goes on where it was. Hidden, the page
// pauses too and lets go of a held key; shown again it stays paused until a click, which the
// device does not get.
TEST_F(InputTest, PausedTheDeviceStopsAndHearsNothing) {
  const std::string state =
      "print [Module.zyrnPage.frames, !document.getElementById('pause').hidden]\n";
  auto visibility = [](bool hidden) {
    return std::string("js Object.defineProperty(document, 'hidden', {value: ") +
           (hidden ? "true" : "false") +
           ", configurable: true}); document.dispatchEvent(new Event('visibilitychange'))\n";
  };
  // The paused spans (400 ms) are what is looked at: no frame comes in them.
  const std::string paused = "wait-for !document.getElementById('pause').hidden\n";
  std::string steps = std::string("wait-frames 3\nkey KeyP\n") + paused +
                      "print document.getElementById('pause').innerText\n" + state +
                      "sleep 400\nkey ArrowUp\nkey Space\n" + state + "key KeyP\nwait-more 3\n" +
                      state + "key-down ArrowLeft\nwait-more 3\n" + visibility(true) + paused +
                      state + visibility(false) + "sleep 400\n" + state +
                      "click 50 50\nwait-more 3\n" + state;
  ServedSite site;
  Driven d = split(site.drive(kQuery, steps));
  ASSERT_EQ(d.values.size(), 7u);
  // As the desktop's marker: how to resume under the word.
  EXPECT_EQ(d.values[0], "\"PAUSE\\nP or click to resume\"");
  d.values.erase(d.values.begin());
  auto frames = [](const std::string& v) { return std::stol(v.substr(1)); };
  auto marker = [](const std::string& v) { return v.find("true]") != std::string::npos; };
  EXPECT_TRUE(marker(d.values[0]));
  EXPECT_EQ(frames(d.values[1]), frames(d.values[0])) << "a frame while paused";
  EXPECT_TRUE(marker(d.values[1]));
  EXPECT_GT(frames(d.values[2]), frames(d.values[1])) << "P goes on";
  EXPECT_FALSE(marker(d.values[2]));
  EXPECT_TRUE(marker(d.values[3])) << "hidden pauses";
  EXPECT_EQ(frames(d.values[4]), frames(d.values[3])) << "shown again, it stays paused";
  EXPECT_TRUE(marker(d.values[4]));
  EXPECT_GT(frames(d.values[5]), frames(d.values[4])) << "a click goes on";
  EXPECT_FALSE(marker(d.values[5]));
  // Nothing from the pauses reached the device; the key held when the page was hidden was let go.
  EXPECT_EQ(events(d.record), (std::vector<std::string>{"key down left", "key up left"}));
}

// Until a sound is heard (at most drive.py's 20 s): the sound's state then, printed.
const char* kHeard =
    "wait-for (window.heard = Module.zyrnPage.sound())[1] > 0\nprint window.heard\n";

// No sound before the first key (browsers allow none); then the device's mix plays, and a pause
// silences it without pulling it on. Paused, half a second is the silence looked at.
TEST_F(InputTest, TheSoundStartsAtTheFirstKeyAndRestsWhilePaused) {
  std::string steps =
      std::string(
          "wait-frames 2\nprint Module.zyrnPage.sound()\n"
          "print document.getElementById('message').hidden\nkey KeyW\n"
          "wait-for Module.zyrnPage.sound()[1] > 0\n"
          "print document.getElementById('message').hidden\n") +
      kHeard +
      "key KeyP\nwait-for !document.getElementById('pause').hidden\nsleep 300\n"
      "print Module.zyrnPage.sound()\nsleep 500\nprint Module.zyrnPage.sound()\nkey KeyP\n" +
      kHeard;
  ServedSite site;
  Driven d = split(site.drive(kQuery, steps));
  ASSERT_EQ(d.values.size(), 7u);
  EXPECT_EQ(d.values[1], "false") << "the page asks for a key or a click for sound";
  EXPECT_EQ(d.values[2], "true") << "and says no more once it plays";
  d.values.erase(d.values.begin() + 1, d.values.begin() + 3);
  // [state, the loudest sample since the last look]; the first look after the pause may still
  // hold the blocks played before it.
  auto peak = [](const std::string& v) { return std::stol(v.substr(v.find(',') + 1)); };
  EXPECT_EQ(d.values[0], "[\"off\", 0]");
  EXPECT_EQ(d.values[1].substr(0, 11), "[\"running\",");
  EXPECT_GT(peak(d.values[1]), 0) << "the title's music";
  EXPECT_NE(d.values[1].find("\"worklet\""), std::string::npos) << "through an AudioWorklet";
  EXPECT_EQ(peak(d.values[3]), 0) << "paused";
  EXPECT_GT(peak(d.values[4]), 0) << "resumed";
}

// Where a browser has no AudioWorklet, the mix goes through a ScriptProcessorNode, as loud.
TEST_F(InputTest, WithoutWorkletsTheSoundTakesTheOldPath) {
  std::string steps =
      std::string("wait-frames 2\njs delete window.AudioWorkletNode\nkey KeyW\n") + kHeard;
  ServedSite site;
  Driven d = split(site.drive(kQuery, steps));
  ASSERT_EQ(d.values.size(), 1u);
  EXPECT_EQ(d.values[0].substr(0, 11), "[\"running\",");
  EXPECT_NE(d.values[0].find("\"script\""), std::string::npos) << d.values[0];
  EXPECT_GT(std::stol(d.values[0].substr(d.values[0].find(',') + 1)), 0) << "the title's music";
}

}  // namespace
