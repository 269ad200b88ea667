// The page as a player meets it: real mouse, touch and key events sent to headless Chromium
// (tests/web/drive.py), and the input the device received, from the page's recording
// (?record=1: the script format, stamped with the last presented frame). Also where the screen
// and the touch controls sit at phone and desktop sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/web/browser.h"

namespace {

using browser::ServedSite;

struct Driven {
  std::vector<std::string> values;  // the print steps' values, as JSON
  std::vector<std::string> record;  // the recording's lines, "FRAME EVENT ARGS"
};

Driven split(const std::vector<std::string>& output) {
  Driven d;
  for (const std::string& l : output) {
    if (l.rfind("value: ", 0) == 0) d.values.push_back(l.substr(7));
    if (l.rfind("record: ", 0) == 0) d.record.push_back(l.substr(8));
  }
  return d;
}

// The recording without its frame numbers.
std::vector<std::string> events(const std::vector<std::string>& record) {
  std::vector<std::string> out;
  for (const std::string& l : record) out.push_back(l.substr(l.find(' ') + 1));
  return out;
}

long frameOf(const std::string& recordLine) { return std::stol(recordLine); }

// Each key went down, then up in a later frame (the minimum key hold): the record holds exactly
// these keys' downs and ups, whatever order the hold gave keys pressed within one frame.
void expectEachPressHeldForAFrame(const std::vector<std::string>& record,
                                  const std::vector<std::string>& names) {
  EXPECT_EQ(record.size(), 2 * names.size());
  for (const std::string& name : names) {
    long down = -1, up = -1;
    for (size_t i = 0; i < record.size(); ++i) {
      std::string event = record[i].substr(record[i].find(' ') + 1);
      if (event == "key down " + name) down = static_cast<long>(i);
      if (event == "key up " + name) up = static_cast<long>(i);
    }
    ASSERT_GE(down, 0) << name << " never went down";
    ASSERT_GT(up, down) << name << " never went up";
    EXPECT_GT(frameOf(record[up]), frameOf(record[down]))
        << name << ": up in the frame of its down";
  }
}

// The page runs at 120 frames a second so the frames these tests wait for come soon.
const char* const kQuery = "record=1&fps=120";

class InputTest : public browser::BrowserTest {};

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

namespace {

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

namespace {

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
