// The desktop's window in-process under SDL's dummy video driver: the stylus under the pointer at
// every window size, letterbox and HiDPI ratio, the surface path where OpenGL would be drawn by
// the processor, and the whole picture in the window after every kind of change.
#include "host/sdl/window.h"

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

#include "host/sdl/input.h"
#include "support/device_fixture.h"
#include "tests/desktop/desktop_fixture.h"

namespace {

using namespace desktoptest;
namespace fs = std::filesystem;

TEST(DesktopStylus, LandsUnderThePointerAtEveryWindowSizeAndLetterbox) {
  useDummyDrivers();
  sdlhost::Window window;
  automation::DesktopOptions o;
  o.scale = 1;
  ASSERT_FALSE(window.open(o));
  SDL_Window* sdlWindow = SDL_GetWindowFromID(1);
  ASSERT_NE(sdlWindow, nullptr);
  struct Case {
    int w, h;    // the window's size
    int wx, wy;  // where the pointer is
    int x, y;    // the device pixel under it
  } cases[] = {
      {240, 320, 0, 0, 0, 0},
      {240, 320, 239, 319, 239, 319},
      {480, 640, 1, 1, 0, 0},
      {480, 640, 479, 639, 239, 319},
      {480, 640, 241, 100, 120, 50},
      {720, 960, 362, 5, 120, 1},
      // Wider than scale 2 needs: letterboxed left and right by (600 - 480) / 2 = 60.
      {600, 640, 60, 0, 0, 0},
      {600, 640, 59, 0, -1, 0},
      {600, 640, 540, 639, 240, 319},
      // Taller: scale 2 again, 40 rows of letterbox above.
      {480, 720, 10, 40, 5, 0},
      {480, 720, 10, 39, 5, -1},
      // Not yet a whole scale more: scale 1, centred.
      {479, 639, 119, 159, 0, 0},
      {479, 639, 0, 0, -119, -159},
  };
  for (const Case& c : cases) {
    SDL_SetWindowSize(sdlWindow, c.w, c.h);
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    int gotW = 0, gotH = 0;
    SDL_GetWindowSize(sdlWindow, &gotW, &gotH);
    ASSERT_EQ(gotW, c.w);
    ASSERT_EQ(gotH, c.h);
    window.redraw();  // the renderer takes the new size
    pushButton(c.wx, c.wy, true);
    SDL_Event ev;
    ASSERT_TRUE(SDL_PollEvent(&ev));
    sdlhost::Input input;
    ASSERT_EQ(input.handle(ev, window), sdlhost::HostAction::None);
    std::vector<automation::Event> got = input.due(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, automation::Event::PenDown);
    EXPECT_EQ(got[0].x, c.x) << c.w << "x" << c.h << " at " << c.wx << "," << c.wy;
    EXPECT_EQ(got[0].y, c.y) << c.w << "x" << c.h << " at " << c.wx << "," << c.wy;
  }
}

// Under HiDPI the renderer draws more pixels than the window has points; the dummy driver has no
// such screen, so the conversion itself takes the ratio here.
TEST(DesktopStylus, TakesTheRatioOfTheOutputToTheWindowUnderHiDpi) {
  struct Case {
    int ww, wh, ow, oh, wx, wy, x, y;
  } cases[] = {
      {240, 320, 480, 640, 0, 0, 0, 0},  // 200%: the window's 240x320 points at scale 2
      {240, 320, 480, 640, 239, 319, 239, 319},
      {240, 320, 480, 640, 120, 160, 120, 160},
      {360, 480, 720, 960, 180, 1, 120, 0},  // 200% of a window at scale 1.5: output scale 3
      {300, 320, 600, 640, 30, 0, 0, 0},     // letterboxed 60 output pixels = 30 points
      {300, 320, 600, 640, 29, 0, -1, 0},
      {480, 640, 480, 640, 241, 100, 120, 50},  // no HiDPI: as the window
  };
  for (const Case& c : cases) {
    int x = 0, y = 0;
    sdlhost::windowToDevice(c.wx, c.wy, c.ww, c.wh, c.ow, c.oh, &x, &y);
    EXPECT_EQ(x, c.x) << c.ww << "x" << c.wh << " -> " << c.ow << "x" << c.oh << " at " << c.wx;
    EXPECT_EQ(y, c.y) << c.ww << "x" << c.wh << " -> " << c.ow << "x" << c.oh << " at " << c.wy;
  }
}

// Where OpenGL would be drawn by the processor (here: no GPU, a windowless driver) or the user asks
// for the software renderer, the picture goes straight to the window's surface, no renderer made.
TEST(DesktopWindow, DrawsToTheWindowsSurfaceWithoutARendererWhereOpenGlIsProcessorDrawn) {
  for (const char* asked : {"", "software"}) {
    useDummyDrivers();
    if (asked[0])
      setenv("SDL_RENDER_DRIVER", asked, 1);
    else
      unsetenv("SDL_RENDER_DRIVER");
    sdlhost::Window window;
    automation::DesktopOptions o;
    o.scale = 2;
    ASSERT_FALSE(window.open(o)) << asked;
    EXPECT_TRUE(window.drawsToSurface()) << "SDL_RENDER_DRIVER='" << asked << "'";
    EXPECT_EQ(window.scale(), 2);
    window.close();
  }
  setenv("SDL_RENDER_DRIVER", "software", 1);
}

// Only what changed is drawn again: after small changes (one pixel, a corner, rows far apart, the
// whole screen, nothing at all), a resize and the overlay shown and hidden, the window holds
// exactly the scaled picture and its black letterbox.
TEST_F(Desktop, TheWindowHoldsTheWholePictureAfterEveryKindOfChange) {
  open(2);
  size_t n = 0;
  unsigned char* mem = device::displayMemory(&n);
  auto check = [&](const std::string& what, bool overlaid = false) {
    pumpFrame(false);
    int w = 0, h = 0;
    auto got = windowPixels(&w, &h);
    auto want = expectedWindow(w, h);
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != want[i];
    if (overlaid)
      EXPECT_NE(wrong, 0u) << what;
    else
      EXPECT_EQ(wrong, 0u) << what << " (" << w << "x" << h << ")";
  };
  std::fill(mem, mem + n, 0x11);
  check("the whole screen");
  mem[n / 2] ^= 0xFF;
  check("one byte in the middle");
  mem[0] ^= 0x5A;
  mem[n - 1] ^= 0xA5;
  check("the first and the last byte");
  for (size_t i = 0; i < n; i += n / 7) mem[i] = static_cast<unsigned char>(i);
  check("bytes far apart");
  for (size_t row : {10, 14, 17, 40}) mem[row * 480 + row * 5] ^= 0x3C;  // 480 bytes a row
  check("rows a few apart");
  check("nothing");
  SDL_SetWindowSize(SDL_GetWindowFromID(1), 800, 700);  // scale 2, letterboxed left and right
  SDL_PumpEvents();
  mem[100] ^= 0x33;
  check("after a resize");
  pressKey(SDL_SCANCODE_F1);
  check("the key help shown", true);  // the help is in the window, over the picture
  pressKey(SDL_SCANCODE_F1);
  check("the key help hidden");
  SDL_SetWindowSize(SDL_GetWindowFromID(1), 240, 320);
  SDL_PumpEvents();
  check("scale 1");
}

}  // namespace
