// The desktop host in-process under SDL's dummy video driver and software renderer, driven by SDL
// events pushed into its real event handling: the stylus at every window size, the pause (no
// frame, no counter), the key help kept out of the device's memory, screenshots. And under a real X
// display of its own (Xvfb, openbox), what reaches the screen, read back with xwd.
#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>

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

#include "gfx/backbuffer.h"
#include "host/common/exit_path.h"
#include "host/common/host_keys.h"
#include "host/common/picture.h"
#include "host/common/png.h"
#include "host/sdl/clips.h"
#include "host/sdl/input.h"
#include "host/sdl/overlay.h"
#include "host/sdl/presenter.h"
#include "host/sdl/replay_feed.h"
#include "host/sdl/screenshot.h"
#include "host/sdl/sdl_host.h"
#include "host/sdl/window.h"
#include "platform/device.h"
#include "platform/win.h"
#include "shell/shell.h"
#include "support/device_fixture.h"
#include "tests/desktop/x_display.h"

namespace {

namespace fs = std::filesystem;

void useDummyDrivers() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);
}

void pushKey(SDL_Scancode sc, bool down) {
  SDL_Event ev{};
  ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  ev.key.keysym.scancode = sc;
  ev.key.keysym.sym = SDL_GetKeyFromScancode(sc);
  ev.key.windowID = 1;
  SDL_PushEvent(&ev);
}
void pressKey(SDL_Scancode sc) {
  pushKey(sc, true);
  pushKey(sc, false);
}
void pushButton(int x, int y, bool down) {
  SDL_Event ev{};
  ev.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  ev.button.button = SDL_BUTTON_LEFT;
  ev.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  ev.button.clicks = 1;
  ev.button.x = x;
  ev.button.y = y;
  ev.button.windowID = 1;
  SDL_PushEvent(&ev);
}

// RGB565 widened by bit replication, as the PNGs store it.
uint32_t widen(uint16_t c) {
  uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

bool readPng(const std::string& path, unsigned* w, unsigned* h, std::vector<uint32_t>* rgb) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(img));
  bool ok = png_image_finish_read(&img, nullptr, bytes.data(), 0, nullptr) != 0;
  *w = img.width;
  *h = img.height;
  rgb->resize(size_t{*w} * *h);
  for (size_t i = 0; ok && i < rgb->size(); ++i)
    (*rgb)[i] = bytes[3 * i] << 16 | bytes[3 * i + 1] << 8 | bytes[3 * i + 2];
  return ok;
}

std::vector<uint16_t> deviceScreen() {
  std::vector<uint16_t> s(240 * 320);
  device::decodeScreen(s.data());
  return s;
}

std::vector<unsigned char> displayBytes() {
  size_t n = 0;
  unsigned char* p = device::displayMemory(&n);
  return std::vector<unsigned char>(p, p + n);
}

// ---- The stylus through SDL events at several window sizes ----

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

// ---- The host over a booted device, the game's start-up run ----

class Desktop : public ::testing::Test {
 protected:
  void open(int scale, const std::string& record = "", int fps = 0) {
    useDummyDrivers();
    if (!display_.empty()) {  // a real X display of the test's own: X11, the surface path
      setenv("SDL_VIDEODRIVER", "x11", 1);
      setenv("DISPLAY", display_.c_str(), 1);
    }
    options_.fps = fps;
    options_.desktop.scale = scale;
    options_.desktop.mute = true;
    options_.recordPath = record;
    host_ = std::make_unique<sdlhost::SdlHost>(options_, &exit_);
    auto f = host_->open();
    ASSERT_FALSE(f) << f->message;
    device::Config c;
    c.storageRoot = ZYRN_TEST_DEVICE_ROOT;
    c.instanceDir = makeTempDir();
    device::boot(c);
    host_->install();
    device::setExitHook([](int code) { throw ProcessExit{code}; });
    ASSERT_TRUE(startUp(nullptr, SW_SHOW));
    pumpFrame(true);
  }
  void TearDown() override {
    if (backBuffer) releaseAll();  // what start-up made, released as shutdown does
    exit_.run(0);                  // closes the window and the session's files
    device::setExitHook(nullptr);
    device::setHost(nullptr);
    device::setClock(nullptr);
    host_.reset();
  }
  std::string display_;  // "": SDL's dummy video driver
  automation::Options options_;
  automation::ExitPath exit_;
  std::unique_ptr<sdlhost::SdlHost> host_;
};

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
  auto windowPixels = [&] {
    std::vector<uint32_t> px(size_t(surface->w) * surface->h);
    SDL_LockSurface(surface);
    for (int y = 0; y < surface->h; ++y)
      for (int x = 0; x < surface->w; ++x) {
        Uint8 r, g, b;
        Uint32 v = *reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) +
                                              y * surface->pitch + x * 4);
        SDL_GetRGB(v, surface->format, &r, &g, &b);
        px[size_t(y) * surface->w + x] = r << 16 | g << 8 | b;
      }
    SDL_UnlockSurface(surface);
    return px;
  };
  auto plain = windowPixels();
  pressKey(SDL_SCANCODE_F1);
  pumpFrame(true);
  EXPECT_TRUE(host_->helpShown());
  auto helped = windowPixels();
  EXPECT_NE(plain, helped);           // the window shows the help...
  EXPECT_EQ(displayBytes(), memory);  // ...and the device's screen is as it was
  EXPECT_EQ(deviceScreen(), screen);
  pressKey(SDL_SCANCODE_F1);
  pumpFrame(true);
  EXPECT_FALSE(host_->helpShown());
  EXPECT_EQ(windowPixels(), plain);
}

// What the window's surface must hold: the device's screen at the largest whole scale, centred,
// black around it.
std::vector<uint32_t> expectedWindow(int w, int h) {
  auto screen = deviceScreen();
  int s = std::max(1, std::min(w / 240, h / 320));
  int x0 = (w - 240 * s) / 2, y0 = (h - 320 * s) / 2;
  std::vector<uint32_t> px(size_t(w) * h, 0);
  for (int y = y0; y < y0 + 320 * s; ++y)
    for (int x = x0; x < x0 + 240 * s; ++x)
      px[size_t(y) * w + x] = widen(screen[((y - y0) / s) * 240 + (x - x0) / s]);
  return px;
}

std::vector<uint32_t> windowPixels(int* w, int* h) {
  SDL_Surface* surface = SDL_GetWindowSurface(SDL_GetWindowFromID(1));
  *w = surface->w;
  *h = surface->h;
  std::vector<uint32_t> px(size_t(surface->w) * surface->h);
  for (int y = 0; y < surface->h; ++y)
    for (int x = 0; x < surface->w; ++x) {
      Uint8 r, g, b;
      Uint32 v = *reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) +
                                            y * surface->pitch + x * 4);
      SDL_GetRGB(v, surface->format, &r, &g, &b);
      px[size_t(y) * surface->w + x] = r << 16 | g << 8 | b;
    }
  return px;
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

// --frame-times: a line per presented frame, in order, and the time each key-down was received.
// A --frame-times file that cannot be made stops the desktop before its first frame: a usage
// failure naming it, and the window it had opened closed again.
TEST(DesktopFrameTimes, AFileThatCannotBeMadeIsAUsageFailure) {
  useDummyDrivers();
  automation::Options o;
  o.desktop.mute = true;
  o.desktop.scale = 1;
  o.desktop.frameTimes = makeTempDir() + "/no-such-folder/times.txt";
  automation::ExitPath exit;
  sdlhost::SdlHost host(o, &exit);
  auto f = host.open();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->status(), 2);
  EXPECT_EQ(f->message, "--frame-times: cannot write '" + o.desktop.frameTimes +
                            "': No such file or directory");
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "the window closed, SDL ended";
}

TEST_F(Desktop, FrameTimesHoldEachPresentedFrameAndEachKeyReceived) {
  std::string path = makeTempDir() + "/times.txt";
  options_.desktop.frameTimes = path;
  open(1);
  pushKey(SDL_SCANCODE_UP, true);
  pumpFrame(true);
  pushKey(SDL_SCANCODE_UP, false);
  pumpFrame(true);
  exit_.run(0);
  std::ifstream in(path);
  std::vector<uint64_t> frames;
  uint64_t key = 0, last = 0;
  for (std::string word; in >> word;) {
    if (word == "#") {
      std::getline(in, word);
    } else if (word == "frame") {
      uint64_t n = 0, t = 0;
      in >> n >> t;
      EXPECT_EQ(n, frames.size() + 1);
      EXPECT_GE(t, last);
      frames.push_back(t);
      last = t;
    } else if (word == "key") {
      int scancode = 0;
      in >> key >> scancode;
      EXPECT_EQ(scancode, SDL_SCANCODE_UP);
    } else {
      ADD_FAILURE() << "unexpected word '" << word << "'";
    }
  }
  ASSERT_EQ(frames.size(), 3u);  // the start-up frame and two more
  EXPECT_GE(key, frames[0]);     // received after the first frame, before the second's
  EXPECT_LE(key, frames[1]);
}

TEST_F(Desktop, F12WritesTheDeviceScreenAndItsScaledCopyWithoutOverwriting) {
  std::string pictures = makeTempDir() + "/Pictures";  // made by the host when missing
  setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
  open(3);
  // A picture of every colour in the device's memory, so the files show what it holds.
  size_t n = 0;
  unsigned char* mem = device::displayMemory(&n);
  for (size_t i = 0; i < n; ++i) mem[i] = static_cast<unsigned char>(i * 7 + i / 480);
  pressKey(SDL_SCANCODE_F1);  // the help is the host's: not in the screenshot
  pumpFrame(false);           // a frame with what the memory holds now
  auto screen = deviceScreen();
  pressKey(SDL_SCANCODE_F12);
  pressKey(SDL_SCANCODE_F12);  // twice within a second: a second pair, nothing overwritten
  pumpFrame(false);
  unsetenv("XDG_PICTURES_DIR");
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(pictures)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 4u);
  for (const std::string& f : files) {
    bool scaled = f.find("-x3.png") != std::string::npos;
    unsigned w = 0, h = 0;
    std::vector<uint32_t> rgb;
    ASSERT_TRUE(readPng(pictures + "/" + f, &w, &h, &rgb)) << f;
    unsigned s = scaled ? 3 : 1;
    ASSERT_EQ(w, 240 * s) << f;
    ASSERT_EQ(h, 320 * s) << f;
    size_t wrong = 0;
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x)
        wrong += rgb[size_t(y) * w + x] != widen(screen[(y / s) * 240 + x / s]);
    EXPECT_EQ(wrong, 0u) << f;
  }
  // zyrn-DATE.png, zyrn-DATE-x3.png, then the same with "-2" (unless the second ticked between).
  EXPECT_EQ(files[0].rfind("zyrn-20", 0), 0u) << files[0];
}

// F9: the runs that make the clips start from the session's recording, end at the frame on the
// screen and start 20 s before it; the clips appear whole in the pictures folder, both with one
// stem.
TEST_F(Desktop, F9MakesTheLastSecondsIntoAnMp4AndAGifInThePicturesFolder) {
  std::string dir = makeTempDir(), pictures = dir + "/Pictures";
  setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
  open(1, dir + "/r.txt", 100);  // 100 fps: 20 s of frames is 2000, the clip starts at 1
  host_->clipProgram(ZYRN_BINARY);
  for (int i = 0; i < 5; ++i) pumpFrame(true);
  pressKey(SDL_SCANCODE_F9);
  pumpFrame(true);  // F9 is taken at this frame's pump: the clip ends at the frame shown then
  unsetenv("XDG_PICTURES_DIR");
  // The session ends at once and its recording goes (as a private folder's does): the runs read
  // it through the descriptor they were given.
  fs::remove(dir + "/r.txt");
  EXPECT_EQ(host_->clipsRunning(), 2u);
  for (int i = 0; i < 6000 && host_->clipsRunning() > 0; ++i) SDL_Delay(10);
  EXPECT_EQ(host_->clipsRunning(), 0u);
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(pictures)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].substr(0, files[0].size() - 4), files[1].substr(0, files[1].size() - 4));
  std::ifstream gif(pictures + "/" + files[0], std::ios::binary),
      mp4(pictures + "/" + files[1], std::ios::binary);
  std::string head(6, 0), box(12, 0);
  gif.read(head.data(), 6);
  EXPECT_EQ(head, "GIF89a");
  mp4.read(box.data(), 12);
  EXPECT_EQ(box.substr(4, 4), "ftyp");
}

TEST(DesktopClips, StartTwentySecondsBeforeTheFrameShownAndNeverOverwrite) {
  struct Case {
    int fps;
    uint64_t frame, first;
  };
  for (const Case& c : {Case{30, 600, 1}, Case{30, 601, 2}, Case{30, 5000, 4401}, Case{60, 1, 1},
                        Case{60, 1300, 101}}) {
    sdlhost::ClipMaker m("", "", c.fps, "");
    EXPECT_EQ(m.firstFrame(c.frame), c.first) << c.fps << " fps, frame " << c.frame;
  }
  std::string dir = makeTempDir();
  std::time_t when = 1766000000;
  std::string first = sdlhost::clipStem(dir, when);
  std::ofstream(first + ".gif") << "x";  // either file of a pair taken: the stem moves on
  std::string second = sdlhost::clipStem(dir, when);
  EXPECT_EQ(second, first + "-2");
  std::ofstream(second + ".mp4") << "x";
  EXPECT_EQ(sdlhost::clipStem(dir, when), first + "-3");
  // A name another run has reserved (a link to the temporary it will write) is taken as well.
  fs::create_symlink(".x.gif.zyrn-tmp-1", first + "-3.gif");
  EXPECT_EQ(sdlhost::clipStem(dir, when), first + "-4");
}

// Two F9s within one second: each pair of clips gets a name of its own, reserved as its runs
// start (before either has written a byte), and all four come out whole, with nothing hidden left.
TEST(DesktopClips, TwoStartedInOneSecondGetTwoNamesAndAllComeOutWhole) {
  const std::string dir = makeTempDir(), pictures = dir + "/Pictures", scratch = dir + "/scratch";
  fs::create_directories(scratch);
  const std::string recording = std::string(ZYRN_SOURCE_DIR) + "/tests/e2e/desktop/recording.txt";
  sdlhost::ClipMaker m(recording, ZYRN_TEST_DEVICE_ROOT, 30, scratch);
  m.useProgram(ZYRN_BINARY);
  const std::time_t when = 1766000000;
  m.make(60, pictures, when);
  m.make(90, pictures, when);
  EXPECT_EQ(m.running(), 4u);
  for (int i = 0; i < 12000 && m.running() > 0; ++i) {  // at most 2 min
    m.poll();
    if (m.running() > 0) SDL_Delay(10);
  }
  ASSERT_EQ(m.running(), 0u);
  const std::string stem = sdlhost::clipStem(dir, when).substr(dir.size() + 1);  // the date's
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(pictures)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{stem + "-2.gif", stem + "-2.mp4", stem + ".gif",
                                             stem + ".mp4"}));
  for (const std::string& f : files) {
    std::ifstream in(pictures + "/" + f, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() > 4 && f.substr(f.size() - 4) == ".gif") {
      EXPECT_EQ(bytes.substr(0, 6), "GIF89a") << f;
      EXPECT_EQ(bytes.empty() ? 0 : bytes.back(), ';') << f << ": the GIF's trailer";
    } else {
      EXPECT_EQ(bytes.substr(4, 4), "ftyp") << f;
      EXPECT_NE(bytes.find("moov"), std::string::npos) << f << ": the MP4's index";
    }
  }
}

// ---- The two presenters ----

// Both presenters show the same pixels: the picture widened by bit replication and scaled, the
// letterbox black, the overlay (the key help over the pause marker: every alpha the overlay uses)
// blended over it as a renderer blends it. The renderer presenter runs on SDL's software renderer
// into the same kind of window, so what reaches each window's surface can be compared; SDL's
// software blend approximates the division by 255, so its blended pixels may be two steps apart
// (a GPU's are closer); everything else is exact. An overlay shown before any picture is drawn
// over black (the surface path once drew nothing at all until the first picture).
TEST(DesktopPresenters, BothShowTheSamePicture) {
  useDummyDrivers();
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  std::vector<uint16_t> picture(picture::kPixels);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint16_t>(i * 7919u);
  std::vector<uint32_t> overlay(picture::kPixels);
  sdlhost::drawOverlay(overlay.data(), true, true, sdlhost::defaultHelpRows());
  const int w = 520, h = 660, s = 2, left = 20, top = 10;  // scale 2, letterboxed
  for (int renderer = 0; renderer < 2; ++renderer) {
    // `first`: no picture shown yet, only the overlay the host draws before the device boots (the
    // network's waiting screen), over black.
    for (auto [over, first] : {std::pair{false, false}, {true, false}, {true, true}}) {
      SCOPED_TRACE(std::string(renderer ? "renderer" : "surface") + (over ? ", overlay" : "") +
                   (first ? ", before the first picture" : ""));
      SDL_Window* window = SDL_CreateWindow("t", 0, 0, w, h, 0);
      ASSERT_NE(window, nullptr) << SDL_GetError();
      auto p =
          renderer ? sdlhost::makeRendererPresenter(window) : sdlhost::makeSurfacePresenter(window);
      ASSERT_NE(p, nullptr) << SDL_GetError();
      EXPECT_EQ(p->drawsToSurface(), !renderer);
      p->setOverlay(over ? overlay.data() : nullptr);
      if (first)
        p->redraw();
      else
        p->show(picture.data());
      SDL_Surface* surface = SDL_GetWindowSurface(window);
      ASSERT_NE(surface, nullptr);
      ASSERT_EQ(surface->w, w);
      size_t wrong = 0, off = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          Uint32 v = static_cast<Uint32*>(surface->pixels)[y * surface->pitch / 4 + x];
          Uint8 r, g, b;
          SDL_GetRGB(v, surface->format, &r, &g, &b);
          int dx = (x - left) / s, dy = (y - top) / s;
          picture::Rgb want{0, 0, 0};
          bool inside = x >= left && y >= top && dx < picture::kWidth && dy < picture::kHeight;
          if (inside) {
            size_t i = static_cast<size_t>(dy) * picture::kWidth + dx;
            want = first ? picture::Rgb{0, 0, 0} : picture::widen(picture[i]);
            if (over && overlay[i] >> 24) want = sdlhost::blendOver(overlay[i], want);
          }
          int apart = std::max({std::abs(r - want.r), std::abs(g - want.g), std::abs(b - want.b)});
          bool blended =
              inside && over && (overlay[static_cast<size_t>(dy) * picture::kWidth + dx] >> 24);
          wrong += apart > (renderer && blended ? 2 : 0);
          off += apart != 0;
        }
      EXPECT_EQ(wrong, 0u) << off << " pixels not exact";
      p.reset();
      SDL_DestroyWindow(window);
    }
  }
  SDL_Quit();
}

// ---- The overlay's font ----

// Every character of the help has a glyph (a missing one would draw as a blank), and a key name
// the bindings may bring in (letters of either case, digits, the usual punctuation) too.
TEST(DesktopOverlay, EveryCharacterTheHelpShowsHasAGlyph) {
  std::string text = "abcdefghijklmnopqrstuvwxyz0123456789()/-:.,+=<>?[]";
  for (const sdlhost::HelpRow& r : sdlhost::defaultHelpRows()) {
    text += r.control;
    for (const std::string& k : r.keys) text += k;
  }
  for (const automation::HostKey& k : automation::hostKeys())
    text += automation::keyLabel(k) + k.help;
  // A network session's rows (its loss is a percentage).
  for (const sdlhost::HelpRow& r :
       sdlhost::sessionHelpRows("guest, peer 192.0.2.7:7466; round trip 40 ms, D 3, loss 0.5 %")) {
    text += r.control;
    for (const std::string& k : r.keys) text += k;
  }
  std::vector<uint32_t> argb(240 * 320);
  for (char c : text) {
    if (c == ' ') continue;
    std::fill(argb.begin(), argb.end(), 0);
    char one[2] = {c, 0};
    EXPECT_EQ(sdlhost::drawText(argb.data(), 0, 0, one, 0xFFFFFFFF), 6);
    EXPECT_NE(std::count(argb.begin(), argb.end(), 0xFFFFFFFFu), 0) << "no glyph for '" << c << "'";
  }
}

// The replay viewer's key help: its own keys from the host's table (without the "replay viewer: "
// of --help), the session's that act there too, the bar's click; every line fits the panel. A
// session's help lists none of the viewer's keys.
TEST(DesktopOverlay, TheViewersHelpListsItsKeysAndTheSessionsDoesNot) {
  size_t hostFrom = 0;
  auto viewer = sdlhost::layoutHelp({{"SEEK", {"CLICK ON THE BAR"}}}, &hostFrom,
                                    automation::KeyPlace::Viewer);
  auto session = sdlhost::layoutHelp(sdlhost::defaultHelpRows(), nullptr);
  EXPECT_LE(viewer.size(), size_t{sdlhost::kHelpMaxLines});
  auto has = [](const std::vector<sdlhost::HelpLine>& lines, const std::string& left,
                const std::string& right) {
    return std::any_of(lines.begin(), lines.end(), [&](const sdlhost::HelpLine& l) {
      return l.left == left && (right.empty() || l.right == right);
    });
  };
  const std::pair<const char*, const char*> shown[] = {{"play / pause", "Space OR K"},
                                                       {"one frame on", "."},
                                                       {"one frame back", ","},
                                                       {"half speed", "["},
                                                       {"double speed", "]"},
                                                       {"5 s back", "Left"},
                                                       {"5 s on", "Right"},
                                                       {"to the start", "Home"},
                                                       {"clip of the last 20 s", "F9"},
                                                       {"pause / resume", "P"},
                                                       {"key help on/off", "F1"},
                                                       {"screenshot", "F12"},
                                                       {"SEEK", "CLICK ON THE BAR"}};
  for (const auto& [left, right] : shown) EXPECT_TRUE(has(viewer, left, right)) << left;
  for (const auto& l : viewer)
    EXPECT_LE(l.left.size() + (l.left.empty() ? 0 : 2) + l.right.size(),
              size_t(l.indented ? sdlhost::kHelpIndentedChars : sdlhost::kHelpLineChars))
        << l.left << " " << l.right;
  EXPECT_TRUE(has(session, "clip of the last 20 s", "F9"));
  for (const auto& l : session) EXPECT_EQ(l.left.find("viewer"), std::string::npos) << l.left;
  EXPECT_FALSE(has(session, "play / pause", ""));
  EXPECT_FALSE(has(viewer, "a stylus tap", ""));
}

// ---- The pictures folder ----

TEST(DesktopScreenshot, FindsThePicturesFolder) {
  std::string home = makeTempDir();
  fs::create_directories(home + "/.config");
  struct Case {
    const char* env;       // XDG_PICTURES_DIR, nullptr: unset
    const char* userDirs;  // the line in user-dirs.dirs, nullptr: no file
    std::string expected;
  } cases[] = {
      {"/elsewhere/shots", "XDG_PICTURES_DIR=\"$HOME/Bilder\"", "/elsewhere/shots"},
      {nullptr, "XDG_PICTURES_DIR=\"$HOME/Bilder\"", home + "/Bilder"},
      {nullptr, "XDG_PICTURES_DIR=\"/srv/pics\"", "/srv/pics"},
      {nullptr, "XDG_MUSIC_DIR=\"$HOME/Music\"", home + "/Pictures"},
      {nullptr, nullptr, home + "/Pictures"},
      {"relative", nullptr, home + "/Pictures"},  // not an absolute path: ignored
  };
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  for (const Case& c : cases) {
    if (c.env)
      setenv("XDG_PICTURES_DIR", c.env, 1);
    else
      unsetenv("XDG_PICTURES_DIR");
    fs::remove(home + "/.config/user-dirs.dirs");
    if (c.userDirs)
      std::ofstream(home + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                      << c.userDirs << "\n";
    EXPECT_EQ(sdlhost::picturesFolder(), c.expected) << (c.userDirs ? c.userDirs : "no file");
  }
  unsetenv("XDG_PICTURES_DIR");
  setenv("HOME", oldHome.c_str(), 1);
}

TEST(DesktopScreenshot, NeverOverwritesEitherFileOfAPair) {
  std::string dir = makeTempDir();
  std::time_t when = 1800000000;
  std::string stem = sdlhost::screenshotStem(dir, when, 2);
  EXPECT_EQ(stem.substr(0, dir.size() + 6), dir + "/zyrn-");
  std::ofstream(stem + "-x2.png") << "x";  // only the scaled one of the pair is there
  EXPECT_EQ(sdlhost::screenshotStem(dir, when, 2), stem + "-2");
  std::ofstream(stem + "-2.png") << "x";
  EXPECT_EQ(sdlhost::screenshotStem(dir, when, 2), stem + "-3");
  EXPECT_EQ(sdlhost::screenshotStem(dir, when, 1), stem);  // scale 1 writes no -x file
}

}  // namespace

// ---- The replay viewer's device runs ----

namespace viewer {

const std::string kRecording = std::string(ZYRN_SOURCE_DIR) + "/tests/e2e/desktop/recording.txt";

// frame -> CRC of a plain headless --replay.
std::map<uint64_t, std::string> plainReplay() {
  std::string dir = makeTempDir();
  std::string cmd = std::string("'") + ZYRN_BINARY + "' --headless --replay '" + kRecording +
                    "' --trace '" + dir + "/t.txt'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::map<uint64_t, std::string> crcs;
  std::ifstream in(dir + "/t.txt");
  for (std::string l; std::getline(in, l);) {
    unsigned long long n;
    char crc[16];
    if (std::sscanf(l.c_str(), "frame %llu %*u %15s", &n, crc) == 2) crcs[n] = crc;
  }
  return crcs;
}

std::string crcOf(const sdlhost::FeedFrame& f) {
  char s[16];
  std::snprintf(s, sizeof s, "%08x", automation::pictureCrc(f.picture.data()));
  return s;
}

// A seek lands on the frame a plain replay shows for it, back or forward, whatever came before;
// only a seek back starts a new run.
TEST(ViewerFeed, ASeekLandsOnThePlainReplaysFrameForwardAndBack) {
  auto plain = plainReplay();
  ASSERT_FALSE(plain.empty());
  sdlhost::ReplayFeed feed(ZYRN_BINARY, kRecording, "", makeTempDir());
  std::string why;
  ASSERT_TRUE(feed.scan(&why)) << why;
  const uint64_t end = plain.rbegin()->first;
  EXPECT_EQ(feed.length(), end);
  // The matches: three intros, three explosions (the title's cycle sound is no match's), each
  // start before its end and the end before the next start.
  ASSERT_EQ(feed.marks().ends.size(), 3u);
  ASSERT_EQ(feed.marks().starts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_LT(feed.marks().starts[i], feed.marks().ends[i]) << i;
    if (i > 0) {
      EXPECT_LT(feed.marks().ends[i - 1], feed.marks().starts[i]) << i;
    }
  }
  const uint64_t matchEnd = feed.marks().ends[1];
  struct Seek {
    uint64_t to, lands;
    bool newRun;
  };
  const std::vector<Seek> seeks = {
      {1, 1, true},               // the start
      {end / 2, end / 2, false},  // the middle, forward: read on
      {matchEnd, matchEnd, end / 2 >= matchEnd},
      {end, end, false},       // the end
      {end + 500, end, true},  // beyond it: the end (a seek back from after it)
      {3, 3, true},            // back near the start
      {matchEnd, matchEnd, false},
      {matchEnd - 1, matchEnd - 1, true},  // one frame back
      {0, 1, true},                        // before the start: the start
  };
  for (const Seek& s : seeks) {
    int runs = feed.runs();
    feed.seek(s.to);
    sdlhost::FeedFrame f;
    ASSERT_TRUE(feed.next(&f)) << s.to;
    EXPECT_EQ(f.n, s.lands) << "seek to " << s.to;
    EXPECT_EQ(crcOf(f), plain[s.lands]) << "seek to " << s.to;
    EXPECT_EQ(feed.runs() - runs, s.newRun ? 1 : 0) << "seek to " << s.to;
  }
  // Stepping on: each next frame in turn, to the end and no further.
  feed.seek(end - 3);
  for (uint64_t n = end - 3; n <= end; ++n) {
    sdlhost::FeedFrame f;
    ASSERT_TRUE(feed.next(&f));
    EXPECT_EQ(f.n, n);
    EXPECT_EQ(crcOf(f), plain[n]) << n;
  }
  sdlhost::FeedFrame f;
  EXPECT_FALSE(feed.next(&f));
}

// The sound of each frame is what --audio-out renders over it: the frames' sounds joined are the
// WAV's samples.
TEST(ViewerFeed, EachFramesSoundIsTheWavsOverIt) {
  std::string dir = makeTempDir();
  std::string cmd = std::string("'") + ZYRN_BINARY + "' --headless --replay '" + kRecording +
                    "' --frames 400 --audio-out '" + dir + "/a.wav'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir + "/a.wav", std::ios::binary);
  std::vector<char> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  sdlhost::ReplayFeed feed(ZYRN_BINARY, kRecording, "", dir);
  std::string why;
  ASSERT_TRUE(feed.scan(&why)) << why;
  feed.seek(1);
  std::vector<int16_t> joined;
  for (int n = 1; n <= 400; ++n) {
    sdlhost::FeedFrame f;
    ASSERT_TRUE(feed.next(&f));
    joined.insert(joined.end(), f.sound.begin(), f.sound.end());
  }
  ASSERT_GT(wav.size(), 44u + joined.size() * 2 / 2);
  size_t n = std::min(joined.size(), (wav.size() - 44) / 2);
  EXPECT_GE(n + 2 * 22050, joined.size());
  EXPECT_EQ(std::memcmp(joined.data(), wav.data() + 44, n * 2), 0);
  bool any = false;
  for (int16_t v : joined) any = any || v != 0;
  EXPECT_TRUE(any);
}

// The viewer's length is where the recording's run ended (its end line), before or long after its
// last event; a recording without an end line keeps the rule from before there were end lines:
// 5 s after its last event.
TEST(ViewerFeed, ItsLengthIsTheRecordingsEndAndWithoutOneFiveSecondsAfterItsLastEvent) {
  const struct {
    const char* end;
    uint64_t length;
  } cases[] = {
      {"# zyrn-end frame=40 stop=input\n", 40},
      {"# zyrn-end frame=200 stop=input\n", 200},
      {"", 5 + 5 * 30},
  };
  for (const auto& c : cases) {
    std::string dir = makeTempDir();
    std::ofstream(dir + "/r.txt") << "# zyrn-recording 2 clock=paced-virtual-1 fps=30 "
                                     "device=portrait16 version=1.0.0\n5 key press right\n"
                                  << c.end;
    sdlhost::ReplayFeed feed(ZYRN_BINARY, dir + "/r.txt", "", dir);
    std::string why;
    ASSERT_TRUE(feed.scan(&why)) << why;
    EXPECT_EQ(feed.length(), c.length) << c.end;
    feed.seek(c.length);
    sdlhost::FeedFrame f;
    ASSERT_TRUE(feed.next(&f)) << c.end;
    EXPECT_EQ(f.n, c.length);
    EXPECT_FALSE(feed.next(&f)) << "nothing after the end";
  }
}

TEST(ViewerSpeeds, HalveAndDoubleWithinAnEighthToSixteenTimes) {
  int k = 0;
  std::vector<int> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(k = sdlhost::slower(k));
  EXPECT_EQ(seen, (std::vector<int>{-1, -2, -3, -3, -3, -3}));
  seen.clear();
  for (int i = 0; i < 9; ++i) seen.push_back(k = sdlhost::faster(k));
  EXPECT_EQ(seen, (std::vector<int>{-2, -1, 0, 1, 2, 3, 4, 4, 4}));
  struct Case {
    double ms;
    int k;
    uint64_t clock;
  };
  for (const Case& c : {Case{1000, 0, 1000}, Case{1000, -3, 125}, Case{1000, 4, 16000},
                        Case{999.5, 0, 999}, Case{100, 1, 200}, Case{8000, -3, 1000}}) {
    EXPECT_EQ(sdlhost::clockDue(c.ms, c.k), c.clock) << c.ms << " ms at 2^" << c.k;
  }
}

}  // namespace viewer
