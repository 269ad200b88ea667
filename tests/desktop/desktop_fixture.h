// What the desktop's in-process tests share: SDL's dummy drivers, SDL events pushed as a player
// gives them, the device's screen and what the window shows, and the Desktop fixture (the host
// over a booted device, the game's start-up run; under a real X display of the test's own when
// `display_` is set).
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gfx/backbuffer.h"
#include "host/common/exit_path.h"
#include "host/common/options.h"
#include "host/sdl/sdl_host.h"
#include "platform/device.h"
#include "platform/win.h"
#include "shell/shell.h"
#include "support/device_fixture.h"

namespace desktoptest {

inline void useDummyDrivers() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);
}

inline void pushKey(SDL_Scancode sc, bool down) {
  SDL_Event ev{};
  ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  ev.key.keysym.scancode = sc;
  ev.key.keysym.sym = SDL_GetKeyFromScancode(sc);
  ev.key.windowID = 1;
  SDL_PushEvent(&ev);
}

inline void pressKey(SDL_Scancode sc) {
  pushKey(sc, true);
  pushKey(sc, false);
}

inline void pushButton(int x, int y, bool down) {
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
inline uint32_t widen(uint16_t c) {
  uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

inline std::vector<uint16_t> deviceScreen() {
  std::vector<uint16_t> s(240 * 320);
  device::decodeScreen(s.data());
  return s;
}

inline std::vector<unsigned char> displayBytes() {
  size_t n = 0;
  unsigned char* p = device::displayMemory(&n);
  return std::vector<unsigned char>(p, p + n);
}

// What the window's surface must hold: the device's screen at the largest whole scale, centred,
// black around it.
inline std::vector<uint32_t> expectedWindow(int w, int h) {
  auto screen = deviceScreen();
  int s = std::max(1, std::min(w / 240, h / 320));
  int x0 = (w - 240 * s) / 2, y0 = (h - 320 * s) / 2;
  std::vector<uint32_t> px(size_t(w) * h, 0);
  for (int y = y0; y < y0 + 320 * s; ++y)
    for (int x = x0; x < x0 + 240 * s; ++x)
      px[size_t(y) * w + x] = widen(screen[((y - y0) / s) * 240 + (x - x0) / s]);
  return px;
}

// What the window's surface holds now, 0xRRGGBB a pixel, and its size.
inline std::vector<uint32_t> windowPixels(int* w, int* h) {
  SDL_Surface* surface = SDL_GetWindowSurface(SDL_GetWindowFromID(1));
  *w = surface->w;
  *h = surface->h;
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
}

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

}  // namespace desktoptest
