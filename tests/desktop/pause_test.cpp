// The desktop's pause and key help in-process under SDL's dummy drivers: paused, the device gets no
// frame and its counter stands still; a focus loss or a minimise pauses and a click resumes without
// reaching the device; the close button still quits; the key help is in the window, never in the
// device's memory.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/device_fixture.h"
#include "tests/desktop/desktop_fixture.h"

namespace {

using namespace desktoptest;
namespace fs = std::filesystem;

TEST_F(Desktop, PausedTheDeviceGetsNoFrameAndItsCounterStandsStill) {
  std::string dir = makeTempDir();
  open(1, dir + "/r.txt");
  pushKey(SDL_SCANCODE_UP, true);
  pressKey(SDL_SCANCODE_P);
  uint64_t before = device::framesPresented();
  std::vector<uint32_t> counter;
  std::vector<uint64_t> frames;
  host_->whilePaused([&] {
    counter.push_back(host_->counterNow());
    frames.push_back(device::framesPresented());
    if (counter.size() == 2) {  // while paused: a key let go, another pressed, a stylus drag
      pushKey(SDL_SCANCODE_UP, false);
      pushKey(SDL_SCANCODE_LEFT, true);
    }
    if (counter.size() == 4) pressKey(SDL_SCANCODE_P);
  });
  pumpFrame(true);  // the frame is presented, then the host holds the device
  EXPECT_FALSE(host_->paused());
  ASSERT_GE(counter.size(), 4u);
  for (size_t i = 0; i < counter.size(); ++i) {
    EXPECT_EQ(counter[i], counter[0]) << "turn " << i;
    EXPECT_EQ(frames[i], before + 1) << "turn " << i;
  }
  host_->whilePaused(nullptr);
  pumpFrame(true);
  pumpFrame(true);  // the key-up comes once the key's minimum hold has passed
  EXPECT_EQ(device::framesPresented(), before + 3);
  exit_.run(0);
  // The recording holds the device's input only: the key down, the key-up held back to the
  // resume, not the key pressed while paused, nor P.
  std::vector<std::string> rec;
  std::ifstream in(dir + "/r.txt");
  for (std::string l; std::getline(in, l);)
    if (l[0] != '#') rec.push_back(l.substr(l.find(' ') + 1));
  EXPECT_EQ(rec, (std::vector<std::string>{"key down up", "key up up"}));
}

// Losing the focus and minimising the window both pause; getting it back (the focus, the window
// restored) does not resume, a click does, and neither half of that click reaches the device.
TEST_F(Desktop, AFocusLossOrAMinimisePausesAndAClickResumesWithoutReachingTheDevice) {
  struct Case {
    const char* what;
    SDL_WindowEventID away, back;
  };
  const Case cases[] = {
      {"focus lost", SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_FOCUS_GAINED},
      {"minimised", SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_RESTORED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = makeTempDir();
    open(1, dir + "/r.txt");
    uint64_t before = device::framesPresented();
    SDL_Event window{};
    window.type = SDL_WINDOWEVENT;
    window.window.event = c.away;
    window.window.windowID = 1;
    SDL_PushEvent(&window);
    int turns = 0;
    std::vector<uint64_t> frames;
    host_->whilePaused([&] {
      frames.push_back(device::framesPresented());
      if (++turns == 1) {
        window.window.event = c.back;  // does not resume by itself
        SDL_PushEvent(&window);
      }
      if (turns == 3) {
        pushButton(100, 100, true);
        pushButton(100, 100, false);
      }
    });
    pumpFrame(true);
    EXPECT_EQ(turns, 3);
    EXPECT_EQ(frames, std::vector<uint64_t>(3, before + 1));  // no frame while paused
    EXPECT_FALSE(host_->paused());
    host_->whilePaused(nullptr);
    pumpFrame(true);  // the resuming click's release is the host's too
    exit_.run(0);
    std::ifstream in(dir + "/r.txt");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.rfind("# zyrn-recording ", 0), 0u) << all;
    EXPECT_EQ(all.find("pen"), std::string::npos) << all;
    EXPECT_EQ(all.find("tap"), std::string::npos) << all;
    TearDown();
    exit_ = automation::ExitPath();  // the next case's run has its own way out
  }
}

TEST_F(Desktop, TheCloseButtonStillQuitsWhilePaused) {
  open(1);
  pressKey(SDL_SCANCODE_P);
  host_->whilePaused([] {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  });
  try {
    pumpFrame(true);
    FAIL() << "the close button did not end the run";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
  }
}

TEST_F(Desktop, TheKeyHelpIsInTheWindowAndNeverInTheDevicesMemory) {
  open(2);
  pumpFrame(true);
  auto memory = displayBytes();
  auto screen = deviceScreen();
  SDL_Window* w = SDL_GetWindowFromID(1);
  ASSERT_NE(w, nullptr);
  SDL_Surface* surface = SDL_GetWindowSurface(w);
  ASSERT_NE(surface, nullptr);
  auto shown = [] {
    int width = 0, height = 0;
    return windowPixels(&width, &height);
  };
  auto plain = shown();
  pressKey(SDL_SCANCODE_F1);
  pumpFrame(true);
  EXPECT_TRUE(host_->helpShown());
  auto helped = shown();
  EXPECT_NE(plain, helped);           // the window shows the help...
  EXPECT_EQ(displayBytes(), memory);  // ...and the device's screen is as it was
  EXPECT_EQ(deviceScreen(), screen);
  pressKey(SDL_SCANCODE_F1);
  pumpFrame(true);
  EXPECT_FALSE(host_->helpShown());
  EXPECT_EQ(shown(), plain);
}

}  // namespace
