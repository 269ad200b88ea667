// The desktop host over SDL2: the frame loop that ties the window (window.cpp), the keys and mouse
// (input.cpp), the sound card (speaker.cpp) and the clocks (real_clock.cpp) to the session.
#include "host/sdl/sdl_host.h"

#include <ctime>
#include <vector>

#include "host/sdl/clips.h"
#include "host/sdl/input.h"
#include "host/sdl/pause.h"
#include "host/sdl/real_clock.h"
#include "host/sdl/screenshot.h"
#include "host/sdl/speaker.h"
#include "host/sdl/window.h"
#include "platform/crt.h"

namespace sdlhost {
namespace {

// The key help's rows: each device control with what drives it now (the --keys file's keys or the
// defaults, and the pads' parts).
std::vector<Binding> helpRows(const std::vector<InputLabel>& labels) {
  static const char* const kControls[automation::kDeviceInputs] = {
      "PAD UP",           "PAD DOWN",           "PAD LEFT",           "PAD RIGHT",
      "BUTTON 1 (BLUE UP)", "BUTTON 2 (BLUE DOWN)", "BUTTON 3 (BLUE LEFT)", "BUTTON 4 (BLUE RIGHT)",
      "TAP WHERE IT LAST WENT"};
  std::vector<Binding> rows;
  for (const InputLabel& l : labels) {
    std::string keys;
    for (const std::string& name : l.names) keys += (keys.empty() ? "" : ", ") + name;
    rows.push_back({kControls[static_cast<int>(l.input)], keys});
  }
  rows.push_back({"STYLUS", "LEFT MOUSE BUTTON"});
  return rows;
}

}  // namespace

struct SdlHost::Parts {
  automation::DesktopOptions options;
  Window window;
  Speaker speaker;
  RealClock clock;
  Input input;
  HostControls controls;
  ClipMaker clips;
  uint64_t shown = 0;   // the frame on the screen
  bool pumping = false;

  Parts(const automation::Options& o, std::function<void()> pump,
        std::function<void(const SDL_Event&)> post)
      : options(o.desktop),
        clock(o.fps, std::move(pump)),
        controls(&window, &clock, &speaker, std::move(post)),
        clips(o.recordPath.empty() ? o.replayPath : o.recordPath, o.root, o.fps,
              o.desktop.clipScratch) {}
};

SdlHost::SdlHost(const automation::Options& options, automation::ExitPath* path)
    : AutomatedHost(options, {}, path) {
  parts_ = std::make_unique<Parts>(options, [this] { pump(); },
                                   [this](const SDL_Event& ev) { deliver(ev); });
  parts_->controls.onClip = [this] {
    parts_->clips.make(parts_->shown, picturesFolder(), std::time(nullptr));
  };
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
  parts_->window.setBindings(helpRows(parts_->input.labels()));
  if (!parts_->options.mute) parts_->speaker.open();
  return {};
}

bool SdlHost::handOver(const std::string& instanceDir) {
  if (!device::showRunningCopy(instanceDir, u"ZYRN")) return false;
  (void)session().open();   // its trace then ends with "exit 0", as when the game hands over
  return true;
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
    if (p.controls.take(ev)) continue;   // P, F1, F12, a click that resumes: not the device's
    deliver(ev);
  }
  p.pumping = false;
}

void SdlHost::deliver(const SDL_Event& ev) {
  Parts& p = *parts_;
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

void SdlHost::onFrame(uint64_t n) {
  Parts& p = *parts_;
  p.window.show();
  p.shown = n;
  p.clips.poll();
  // The frame's trace line comes before any input stamped with it, as in a headless replay.
  session().present(n, p.clock.peek());
  // The wait for the frame's end comes after it is shown and before its input is taken, so a key
  // that comes during the wait is in the very next frame, composed and shown as the wait ends.
  p.clock.pace();
  pump();
  for (const automation::Event& e : p.input.due(n)) session().postInput(e);
  session().postDue(n);
  session().limit(n);
  // Paused: the device is held here, its frame presented and its input delivered.
  p.controls.hold();
}

void SdlHost::whilePaused(std::function<void()> hook) {
  parts_->controls.whilePaused = std::move(hook);
}
bool SdlHost::paused() const { return parts_->controls.paused(); }
bool SdlHost::helpShown() const { return parts_->controls.helpShown(); }
uint32_t SdlHost::counterNow() const { return parts_->clock.peek(); }
void SdlHost::clipProgram(const std::string& program) { parts_->clips.useProgram(program); }
size_t SdlHost::clipsRunning() {
  parts_->clips.poll();
  return parts_->clips.running();
}

void SdlHost::onShowRequest() {
  parts_->window.raise();
  session().trace("show");
}

}  // namespace sdlhost
