// What the desktop input's tests share: SDL's dummy drivers, and the SdlInput fixture (an input
// over SDL's events: keys, the mouse, a --keys file, the device's events each frame).
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/sdl/input.h"
#include "host/sdl/window.h"
#include "support/device_fixture.h"

namespace sdltest {

using automation::DeviceInput;
using sdlhost::HostAction;
using Lines = std::vector<std::string>;

inline void useDummyDrivers() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

class SdlInput : public ::testing::Test {
 protected:
  void SetUp() override {
    useDummyDrivers();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    input_ = std::make_unique<sdlhost::Input>();
  }
  void TearDown() override {
    input_->close();
    input_.reset();
    SDL_Quit();
  }
  // Lays a --keys file with this text over the defaults.
  automation::Outcome keys(const std::string& text) {
    std::string path = makeTempDir() + "/k.txt";
    std::ofstream(path) << text;
    return input_->useKeys(path);
  }
  void key(SDL_Scancode sc, bool down, Uint16 mod = KMOD_NONE, bool repeat = false) {
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.repeat = repeat;
    ev.key.keysym.scancode = sc;
    ev.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    ev.key.keysym.mod = mod;
    SDL_PushEvent(&ev);
  }
  void tapKey(SDL_Scancode sc) {
    key(sc, true);
    key(sc, false);
  }
  void mouse(Uint32 type, int x, int y, bool held = true) {
    SDL_Event ev{};
    ev.type = type;
    if (type == SDL_MOUSEMOTION) {
      ev.motion.x = x;
      ev.motion.y = y;
      ev.motion.state = held ? SDL_BUTTON_LMASK : 0;
    } else {
      ev.button.button = SDL_BUTTON_LEFT;
      ev.button.x = x;
      ev.button.y = y;
    }
    SDL_PushEvent(&ev);
  }
  // Hands SDL's waiting events to the input; the host's own actions they asked for.
  std::vector<HostAction> pump() {
    std::vector<HostAction> actions;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      HostAction a = input_->handle(ev, window_);
      if (a != HostAction::None) actions.push_back(a);
    }
    return actions;
  }
  // Frame n has been presented: what the device gets now.
  Lines frame(uint64_t n) {
    Lines out;
    for (const automation::Event& e : input_->due(n)) out.push_back(automation::formatEvent(e));
    return out;
  }
  std::vector<std::string> namesOf(DeviceInput in) {
    return input_->labels()[static_cast<int>(in)].names;
  }

  sdlhost::Window window_;  // never opened: window and device pixels are the same
  std::unique_ptr<sdlhost::Input> input_;
};

}  // namespace sdltest
