// The desktop host over SDL2: the frame loop that ties the window (window.cpp), the keys and mouse
// (input.cpp), the sound card (speaker.cpp) and the clocks (real_clock.cpp) to the session.
#include "host/sdl/sdl_host.h"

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
  Pacer pacer;
  Input input;
  bool pumping = false;

  Parts(const automation::Options& o, std::function<void()> pump)
      : options(o.desktop), clock(std::move(pump)), pacer(o.fps) {}
};

SdlHost::SdlHost(const automation::Options& options, automation::ExitPath* path)
    : AutomatedHost(options, {}, path) {
  parts_ = std::make_unique<Parts>(options, [this] { pump(); });
  exitPath().at(automation::ExitPath::Sound, [this](int) { parts_->speaker.close(); });
  exitPath().at(automation::ExitPath::Window, [this](int) {
    parts_->input.close();
    parts_->window.close();
  });
}

SdlHost::~SdlHost() {
  exitPath().at(automation::ExitPath::Sound, nullptr);
  exitPath().at(automation::ExitPath::Window, nullptr);
}

automation::Outcome SdlHost::open() {
  const std::string& keys = parts_->options.keysPath;
  if (!keys.empty())
    if (auto f = parts_->input.useKeys(keys)) return f;
  if (auto f = session().open()) return f;
  if (auto f = parts_->window.open(parts_->options)) return f;
  parts_->input.open();
  if (!parts_->options.mute) parts_->speaker.open();
  return {};
}

void SdlHost::install() {
  // The program's icon (the 32x32, 256-colour one of the executable's resources on the device)
  // lies among the device's files, reachable once the device has booted; without it the window
  // keeps the desktop's default.
  parts_->window.setIcon(ce::hostPath("\\Program Files\\Zyrn\\zyrn-icon.bmp"));
  AutomatedHost::install(&parts_->clock);
}

void SdlHost::pump() {
  Parts& p = *parts_;
  if (p.pumping || !p.window.isOpen()) return;
  p.pumping = true;
  p.clock.pumped();
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    // The device's input waits in `input` for the next frame; only the host's own acts now.
    HostAction a = p.input.handle(ev, p.window);
    if (a == HostAction::ToggleFullscreen) p.window.toggleFullscreen();
    if (a == HostAction::Quit) {
      automation::Event quit;
      quit.kind = automation::Event::Quit;
      // Recorded before it is posted: a quit ends the run inside the post.
      session().postInput(quit);
    }
  }
  p.pumping = false;
}

void SdlHost::onFrame(uint64_t n) {
  Parts& p = *parts_;
  p.pacer.wait(n);
  p.window.show();
  // The frame's trace line comes before any input stamped with it, as in a headless replay.
  session().present(n, p.clock.now());
  pump();
  for (const automation::Event& e : p.input.due(n)) session().postInput(e);
  session().postDue(n);
  session().limit(n);
}

void SdlHost::onShowRequest() {
  parts_->window.raise();
  session().trace("show");
}

}  // namespace sdlhost
