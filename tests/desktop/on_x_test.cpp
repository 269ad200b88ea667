// The desktop under a real X display of the test's own (Xvfb, openbox as the window manager), read
// back with xwd: what reaches the screen after bands of changed rows, a resize and full screen;
// and the keys after the keyboard's layout changes while running.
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

#include "host/sdl/overlay.h"
#include "support/device_fixture.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/desktop/x_display.h"

namespace {

using namespace desktoptest;
namespace fs = std::filesystem;

// What reaches the display, read back from an X server (Xvfb, openbox as the window manager) with
// xwd rather than from the memory the host draws into: the window on the screen holds exactly the
// scaled picture and its letterbox after a frame that changes only a band of rows (the host hands
// SDL just those rows), after a resize, and in and out of full screen, a band changed after each.
class DesktopOnX : public Desktop {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "openbox", "xwd"})
      if (!onPath(p)) GTEST_SKIP() << "needs Xvfb, openbox and xwd";
    std::string why;
    display_ = x_.start(makeTempDir(), kScreenW, kScreenH, &why);
    ASSERT_FALSE(display_.empty()) << why;
    setenv("SDL_RENDER_DRIVER", "software", 1);  // exact pixels: the surface path
  }
  void TearDown() override {
    Desktop::TearDown();
    x_.stop();
    unsetenv("DISPLAY");
  }
  // The window's surface size, and the number of its pixels on the screen that are not the
  // picture's (-1: the screen could not be read).
  long wrongOnScreen(int* w, int* h, std::string* where) {
    SDL_Window* window = SDL_GetWindowFromID(1);
    if (!window) return *where = SDL_GetError(), -1;
    SDL_GetWindowSizeInPixels(window, w, h);
    xdisplay::Picture shot;
    if (!x_.capture("ZYRN", &shot, where)) return -1;
    if (shot.w != *w || shot.h != *h)
      return *where =
                 "the screen's window is " + std::to_string(shot.w) + "x" + std::to_string(shot.h),
             -1;
    auto want = expectedWindow(*w, *h);
    long wrong = 0;
    int first = -1, last = -1;
    for (size_t i = 0; i < want.size(); ++i)
      if (shot.rgb[i] != want[i]) {
        ++wrong;
        if (first < 0) first = int(i / size_t(*w));
        last = int(i / size_t(*w));
      }
    *where = wrong ? "window rows " + std::to_string(first) + " to " + std::to_string(last) : "";
    return wrong;
  }
  // Frames until the window is `w` x `h` (0: any size) and the screen shows the picture, within
  // a few seconds: a resize or a full-screen move goes through the window manager.
  void settle(const std::string& what, int w = 0, int h = 0) {
    int gotW = 0, gotH = 0;
    std::string where;
    long wrong = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < until) {
      pumpFrame(false);
      wrong = wrongOnScreen(&gotW, &gotH, &where);
      if (wrong == 0 && (w == 0 || (gotW == w && gotH == h))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << what << ": the screen never showed the picture at " << w << "x" << h << " (now "
           << gotW << "x" << gotH << ", " << wrong << " pixels wrong, " << where << ")";
  }
  // One frame that changes rows [y0, y1) of the device's screen only; then the screen, at once.
  void band(const std::string& what, int y0, int y1) {
    size_t n = 0;
    unsigned char* mem = device::displayMemory(&n);
    for (size_t i = size_t(y0) * 480; i < size_t(y1) * 480 && i < n; ++i) mem[i] ^= 0x5A;
    pumpFrame(false);
    int w = 0, h = 0;
    std::string where;
    EXPECT_EQ(wrongOnScreen(&w, &h, &where), 0)
        << what << ", device rows " << y0 << " to " << y1 - 1 << " changed, at " << w << "x" << h
        << ": " << where;
  }
  static constexpr int kScreenW = 1280, kScreenH = 1024;
  xdisplay::Session x_;
};

TEST_F(DesktopOnX, TheScreenShowsEachBandOfChangedRowsAfterAResizeAndInFullScreen) {
  open(2);
  // A focus loss (the window manager's doing) would pause: resumed at once, redrawn whole.
  host_->whilePaused([] { pressKey(SDL_SCANCODE_P); });
  settle("the window opened", 480, 640);
  band("a band at the top", 0, 12);
  band("a band in the middle", 100, 140);
  band("one row", 200, 201);
  band("a band at the bottom", 300, 320);
  SDL_SetWindowSize(SDL_GetWindowFromID(1), 800, 700);  // scale 2, letterboxed left and right
  settle("a resize", 800, 700);
  band("after a resize", 150, 190);
  band("again after a resize", 250, 262);
  pressKey(SDL_SCANCODE_F11);
  settle("full screen", kScreenW, kScreenH);  // scale 3, letterboxed all round
  band("in full screen", 40, 70);
  band("the last row in full screen", 319, 320);
  pressKey(SDL_SCANCODE_F11);
  settle("back from full screen", 800, 700);
  band("back from full screen", 10, 300);
}

// The keyboard's layout changed while running (setxkbmap on the test's own X server): the key
// help names what the keys type now, and the --keys file's keys go where the new layout types
// them, while the default keys stay where they are (W's position is Z on a French keyboard).
TEST_F(DesktopOnX, TheKeysFollowALayoutChangedWhileRunning) {
  if (!onPath("setxkbmap")) GTEST_SKIP() << "needs setxkbmap (x11-xkb-utils)";
  std::string keys = makeTempDir() + "/keys.txt";
  std::ofstream(keys) << "m = button2\n";
  options_.desktop.keysPath = keys;
  open(1);
  auto namesOf = [&](const std::string& control) {
    for (const sdlhost::HelpRow& r : host_->helpRows())
      if (r.control.rfind(control, 0) == 0) return r.keys;
    return std::vector<std::string>{};
  };
  using Names = std::vector<std::string>;
  ASSERT_EQ(namesOf("BUTTON 1"), (Names{"W", "pad 2 up"}));
  ASSERT_EQ(namesOf("BUTTON 2"), (Names{"M", "pad 2 down"}));
  ASSERT_EQ(std::system(("setxkbmap -display " + display_ + " fr").c_str()), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (namesOf("BUTTON 1") != Names{"Z", "pad 2 up"} &&
         std::chrono::steady_clock::now() < until) {
    pumpFrame(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(namesOf("BUTTON 1"), (Names{"Z", "pad 2 up"})) << "the default key, by its position";
  EXPECT_EQ(namesOf("BUTTON 3"), (Names{"Q", "pad 2 left"}));
  // "m" is right of "l" on a French keyboard (a US keyboard's ';'), and the key help says M.
  EXPECT_EQ(namesOf("BUTTON 2"), (Names{"M", "pad 2 down"})) << "the file's key, by what it types";
}

}  // namespace
