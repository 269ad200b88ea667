// The desktop's keys and mouse as the device's buttons and stylus.
//
// Choices made here:
// - The keys are taken by their position (scancodes): W/S/A/D are the buttons wherever a layout
//   puts those letters (Z/S/Q/D on a French keyboard), as a player of a four-button pad expects.
// - The stylus is the left mouse button; moves count only while it is held (a stylus that does
//   not touch the screen is not seen). Other buttons are ignored.
// - F11 and Alt+Enter toggle full screen and never reach the device.
#include "host/sdl/input.h"
#include "platform/device.h"

namespace sdlhost {

int keyCode(SDL_Scancode sc) {
  switch (sc) {
    case SDL_SCANCODE_UP: return device::kKeyUp;
    case SDL_SCANCODE_DOWN: return device::kKeyDown;
    case SDL_SCANCODE_LEFT: return device::kKeyLeft;
    case SDL_SCANCODE_RIGHT: return device::kKeyRight;
    case SDL_SCANCODE_W: return device::kButton1;
    case SDL_SCANCODE_S: return device::kButton2;
    case SDL_SCANCODE_A: return device::kButton3;
    case SDL_SCANCODE_D: return device::kButton4;
    default: return 0;
  }
}

Translated translate(const SDL_Event& ev, const Window& window) {
  using automation::Event;
  Translated t;
  auto post = [&](Event::Kind kind) {
    t.what = Translated::Post;
    t.event.kind = kind;
  };
  switch (ev.type) {
    case SDL_QUIT:
      post(Event::Quit);
      break;
    case SDL_WINDOWEVENT:
      if (ev.window.event == SDL_WINDOWEVENT_CLOSE) post(Event::Quit);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_Keysym& k = ev.key.keysym;
      bool down = ev.type == SDL_KEYDOWN;
      bool enter = k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER;
      if (k.scancode == SDL_SCANCODE_F11 || (enter && (k.mod & KMOD_ALT))) {
        if (down && !ev.key.repeat) t.what = Translated::ToggleFullscreen;
        break;
      }
      int code = keyCode(k.scancode);
      if (!code) break;
      // Kept: the keyboard's auto-repeat reaches the device as key-down again, with no key-up
      // between, as a held key repeats on the device.
      post(down ? Event::KeyDown : Event::KeyUp);
      t.event.code = code;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (ev.button.button != SDL_BUTTON_LEFT) break;
      if (ev.type == SDL_MOUSEBUTTONUP) {
        post(Event::PenUp);
        break;
      }
      post(Event::PenDown);
      window.toDevice(ev.button.x, ev.button.y, &t.event.x, &t.event.y);
      break;
    case SDL_MOUSEMOTION:
      if (!(ev.motion.state & SDL_BUTTON_LMASK)) break;
      post(Event::PenMove);
      window.toDevice(ev.motion.x, ev.motion.y, &t.event.x, &t.event.y);
      break;
    default:
      break;
  }
  return t;
}

}  // namespace sdlhost
