// The desktop host over SDL2: the frame loop that ties the window (window.cpp), the keys and mouse
// (input.cpp), the sound card (speaker.cpp) and the clocks (real_clock.cpp) to the session.
#include "host/sdl/sdl_host.h"

#include <vector>

#include "host/sdl/input.h"
#include "host/sdl/real_clock.h"
#include "host/sdl/speaker.h"
#include "host/sdl/window.h"
#include "platform/crt.h"

namespace sdlhost {

struct SdlHost::Parts {
  automation::DesktopOptions options;
  Window window;
  Speaker speaker;
  RealClock clock;
  // Input translated since the last frame, posted (and recorded) right after the next one is
  // presented, as a replay posts it; a quit is posted at once.
  std::vector<automation::Event> held;
  bool pumping = false;

  Parts(const automation::Options& o, std::function<void()> pump)
      : options(o.desktop), clock(o.fps, std::move(pump)) {}
};

SdlHost::SdlHost(const automation::Options& options, automation::ExitPath* path)
    : AutomatedHost(options, {}, path) {
  parts_ = std::make_unique<Parts>(options, [this] { pump(); });
  exitPath().at(automation::ExitPath::Sound, [this](int) { parts_->speaker.close(); });
  exitPath().at(automation::ExitPath::Window, [this](int) { parts_->window.close(); });
}

SdlHost::~SdlHost() {
  exitPath().at(automation::ExitPath::Sound, nullptr);
  exitPath().at(automation::ExitPath::Window, nullptr);
}

automation::Outcome SdlHost::open() {
  if (auto f = session().open()) return f;
  if (auto f = parts_->window.open(parts_->options)) return f;
  if (!parts_->options.mute) parts_->speaker.open();
  return {};
}

void SdlHost::install() {
  // The program's icon (the 32x32, 256-colour one of the executable's resources on the device)
  // lies among the device's files, reachable once the device has booted; without it the window
  // keeps the desktop's default.
  parts_->window.setIcon(ce::hostPath("\\Program Files\\Zyrn\\zyrn-icon.bmp"));
  // The counter's 0 is due now, not when the host was made: opening the window took time.
  parts_->clock.reanchor();
  AutomatedHost::install(&parts_->clock);
}

void SdlHost::pump() {
  Parts& p = *parts_;
  if (p.pumping || !p.window.isOpen()) return;
  p.pumping = true;
  p.clock.pumped();
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    Translated t = translate(ev, p.window);
    if (t.what == Translated::ToggleFullscreen) p.window.toggleFullscreen();
    // Input reaches the device only right after a presented frame, the frame it is stamped with,
    // so a replay that posts it there meets the same device. A quit ends the run at once (recorded
    // first, with the frame last presented).
    if (t.what == Translated::Post) {
      if (t.event.kind == automation::Event::Quit) session().postInput(t.event);
      else p.held.push_back(t.event);
    }
  }
  p.pumping = false;
}

void SdlHost::onFrame(uint64_t n) {
  Parts& p = *parts_;
  p.clock.pace();
  p.window.show();
  // The frame's trace line comes before any input stamped with it, as in a headless replay.
  session().present(n, p.clock.peek());
  pump();
  std::vector<automation::Event> due;
  due.swap(p.held);
  for (auto& e : due) session().postInput(e);
  session().postDue(n);
  session().limit(n);
}

void SdlHost::onShowRequest() {
  parts_->window.raise();
  session().trace("show");
}

}  // namespace sdlhost
