// The desktop replay viewer in-process (host/sdl/viewer.h), a turn of its loop at a time, over the
// committed desktop recording: under SDL's dummy video and audio drivers, with its sound on, what
// it hands the sound device at each speed; and under an X server of its own with a French layout,
// the keys that type ".", ",", "[" and "]".
#include "host/sdl/viewer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "host/common/options.h"
#include "host/sdl/viewer_bar.h"
#include "support/device_fixture.h"
#include "tests/desktop/x_display.h"

namespace {

const std::string kRecording = std::string(ZYRN_SOURCE_DIR) + "/tests/e2e/desktop/recording.txt";

class ViewerInProcess : public ::testing::Test {
 protected:
  void TearDown() override {
    if (viewer_) viewer_->close();
    viewer_.reset();
    unsetenv("DISPLAY");
  }
  // The viewer of the recording with its sound on, playing from frame 1.
  void open() {
    options_.replayPath = kRecording;
    options_.fps = 30;
    options_.desktop.scale = 1;
    options_.desktop.mute = false;
    options_.desktop.clipScratch = makeTempDir();
    viewer_ = std::make_unique<sdlhost::Viewer>(options_, ZYRN_BINARY);
    int status = 0;
    ASSERT_TRUE(viewer_->open(&status)) << "status " << status;
  }
  sdlhost::Viewer::State state() const { return viewer_->state(); }
  // Turns of the viewer until `done` holds, at most 10 s (a bound, not a measure).
  bool turnUntil(const std::function<bool(const sdlhost::Viewer::State&)>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (!viewer_->turn()) return false;
      if (done(state())) return true;
    }
    return false;
  }
  // `count` turns of the viewer (each waits at most a moment for an event).
  void turns(int count) {
    for (int i = 0; i < count; ++i) viewer_->turn();
  }
  automation::Options options_;
  std::unique_ptr<sdlhost::Viewer> viewer_;
};

// A key as SDL gives it: the key down (by position, with its keycode), then what it typed.
void pushKey(SDL_Scancode sc, const char* typed) {
  SDL_Event ev{};
  ev.type = SDL_KEYDOWN;
  ev.key.state = SDL_PRESSED;
  ev.key.keysym.scancode = sc;
  ev.key.keysym.sym = SDL_GetKeyFromScancode(sc);
  ev.key.windowID = 1;
  SDL_PushEvent(&ev);
  if (typed) {
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = 1;
    SDL_strlcpy(text.text.text, typed, sizeof text.text.text);
    SDL_PushEvent(&text);
  }
  ev.type = SDL_KEYUP;
  ev.key.state = SDL_RELEASED;
  SDL_PushEvent(&ev);
}

// The sound goes to the sound device at 1x only: at 2x, 1/2x, paused and while stepping the
// viewer hands it nothing and what it had queued is dropped; back at 1x it plays again.
TEST_F(ViewerInProcess, ItsSoundPlaysAt1xOnly) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);
  open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(state().sound) << "no sound device under SDL's dummy audio driver";
  const struct {
    const char* what;
    SDL_Scancode key;   // SDL_SCANCODE_UNKNOWN: none
    const char* typed;  // what the key types
    int presses;
    bool playing;     // false: paused (a few turns), or stepping
    uint64_t frames;  // how far to play (or step) with it
    bool sound;
  } cases[] = {
      {"1x", SDL_SCANCODE_UNKNOWN, nullptr, 0, true, 20, true},
      {"2x", SDL_SCANCODE_RIGHTBRACKET, "]", 1, true, 30, false},
      {"1/2x", SDL_SCANCODE_LEFTBRACKET, "[", 2, true, 4, false},
      {"1x again", SDL_SCANCODE_RIGHTBRACKET, "]", 1, true, 20, true},
      {"paused", SDL_SCANCODE_SPACE, nullptr, 1, false, 0, false},
      {"stepping", SDL_SCANCODE_PERIOD, ".", 1, false, 1, false},
      {"stepping on", SDL_SCANCODE_PERIOD, ".", 3, false, 3, false},
      {"played again at 1x", SDL_SCANCODE_SPACE, nullptr, 1, true, 20, true},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < c.presses; ++i) pushKey(c.key, c.typed);
    turns(1);  // the keys taken
    const sdlhost::Viewer::State before = state();
    ASSERT_EQ(before.playing, c.playing) << c.what;
    if (c.playing) {
      ASSERT_TRUE(turnUntil([&](const auto& s) { return s.shown >= before.shown + c.frames; }))
          << c.what << ": it never played on from frame " << before.shown;
    } else {
      turns(10);
      EXPECT_EQ(state().shown, before.shown) << c.what << ": paused, it stands still";
    }
    const sdlhost::Viewer::State after = state();
    if (c.sound) {
      EXPECT_GT(after.soundBytes, before.soundBytes) << c.what << ": it plays the sound";
    } else {
      EXPECT_EQ(after.soundBytes, before.soundBytes)
          << c.what << ": frames " << before.shown << " to " << after.shown << " gave sound";
      EXPECT_EQ(after.queuedBytes, 0u) << c.what << ": sound still queued";
    }
  }
}

// The bar's line: the frame, the clock at it, the speed; paused, PAUSE and the speed it will play
// at when resumed.
TEST(ViewerBar, ShowsTheSpeedPausedOrPlaying) {
  const struct {
    uint64_t frame, length;
    uint32_t tick;
    int k;
    bool paused;
    const char* text;
  } cases[] = {
      {1, 1088, 0, 0, false, "1/1088  0:00.00  1x"},
      {200, 1088, 6677, 1, false, "200/1088  0:06.67  2x"},
      {200, 1088, 6677, 1, true, "200/1088  0:06.67  PAUSE 2x"},
      {5, 9, 61239, -3, true, "5/9  1:01.23  PAUSE 1/8x"},
      {9, 9, 3600000, 4, true, "9/9  60:00.00  PAUSE 16x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sdlhost::barText(c.frame, c.length, c.tick, c.k, c.paused), c.text);
}

// On a French layout the key that types "." (Shift with the key a US keyboard has "," on) steps
// on, the one that types "," (where a US keyboard has M) steps back, and "[" and "]" (AltGr with
// 5 and with the key of "-") halve and double the speed: the viewer's keys go by what they type.
class ViewerOnX : public ViewerInProcess {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "openbox", "xdotool", "setxkbmap"})
      if (!onPath(p)) GTEST_SKIP() << "needs Xvfb, openbox, xdotool and setxkbmap";
    std::string why;
    display_ = x_.start(makeTempDir(), 800, 600, &why);
    ASSERT_FALSE(display_.empty()) << why;
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("DISPLAY", display_.c_str(), 1);
  }
  void TearDown() override {
    ViewerInProcess::TearDown();
    x_.stop();
  }
  // Types `text` into the viewer's window as the X server's layout has it (xdotool finds the key
  // and the Shift or AltGr for each character).
  void type(const std::string& text) { toTheWindow("type --delay 30 '" + text + "'"); }
  // Presses the key of this X name (by position: the same on both layouts).
  void key(const std::string& name) { toTheWindow("key " + name); }
  // The viewer's window made active, then xdotool's `action` on it.
  void toTheWindow(const std::string& action) {
    const std::string cmd = "DISPLAY=" + display_ +
                            " xdotool search --sync --name '^ZYRN replay$' windowactivate --sync " +
                            action + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::string display_;
  xdisplay::Session x_;
};

TEST_F(ViewerOnX, TheKeysGoByWhatTheyTypeOnAFrenchLayout) {
  ASSERT_EQ(std::system(("setxkbmap -display " + display_ + " fr").c_str()), 0);
  open();
  if (HasFatalFailure()) return;
  type(" ");  // Space pauses
  ASSERT_TRUE(turnUntil([](const auto& s) { return !s.playing; })) << "Space did not pause";
  key("Right");  // 5 s on, so that a step back shows
  ASSERT_TRUE(turnUntil([](const auto& s) { return s.shown > 100; })) << "Right did not seek";
  turns(2);
  const uint64_t at = state().shown;
  const struct {
    const char* typed;
    int shown;  // from `at`
    int speed;
  } cases[] = {
      {",", -1, 0}, {".", 0, 0}, {".", 1, 0}, {"]", 1, 1}, {"]", 1, 2}, {"[", 1, 1},
  };
  for (const auto& c : cases) {
    type(c.typed);
    EXPECT_TRUE(turnUntil([&](const auto& s) {
      return s.shown == at + c.shown && s.speed == c.speed;
    })) << "after '"
        << c.typed << "': frame " << state().shown << " (want " << at + c.shown << "), speed 2^"
        << state().speed << " (want 2^" << c.speed << ")";
  }
}

}  // namespace
