// The desktop's keys and mouse as the device's buttons and stylus.
#pragma once
#include <SDL.h>

#include "host/common/script.h"
#include "host/sdl/window.h"

namespace sdlhost {

// What one SDL event asks of the host.
struct Translated {
  enum What { Nothing, Post, ToggleFullscreen };
  What what = Nothing;
  automation::Event event;  // for Post (its frame is stamped by the session)
};

// The device's key for a key of the keyboard, 0 for none.
int keyCode(SDL_Scancode sc);
// The device input (or the host's own action) an SDL event stands for; the window places the
// stylus.
Translated translate(const SDL_Event& ev, const Window& window);

}  // namespace sdlhost
