// The desktop host over SDL2: the frame loop that ties the window (window.cpp), the keys and mouse
// (input.cpp), the sound card (speaker.cpp) and the clocks (real_clock.cpp) to the session.
#include "host/sdl/sdl_host.h"

#include <vector>

#include "host/sdl/input.h"
#include "host/sdl/net_screen.h"
#include "host/sdl/pause.h"
#include "host/sdl/real_clock.h"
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
  bool pumping = false;
  // A network session's parts: its status for the help, its service while paused, the pause
  // told to the other side, the banner, and the help's rows without the session's.
  std::function<std::string()> netStatus;
  std::function<void()> netIdle, testWhilePaused;
  std::function<void(bool)> netPaused;
  std::vector<Binding> rows;
  bool waitingScreen = false;

  Parts(const automation::Options& o, std::function<void()> pump,
        std::function<void(const SDL_Event&)> post)
      : options(o.desktop),
        clock(o.fps, std::move(pump)),
        controls(&window, &clock, &speaker, std::move(post)) {}
};

SdlHost::SdlHost(const automation::Options& options, automation::ExitPath* path)
    : AutomatedHost(options, {}, path) {
  parts_ = std::make_unique<Parts>(options, [this] { pump(); },
                                   [this](const SDL_Event& ev) { deliver(ev); });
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
  parts_->rows = helpRows(parts_->input.labels());
  parts_->window.setBindings(parts_->rows);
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
  if (p.waitingScreen) {
    p.waitingScreen = false;
    p.window.setExtraOverlay(nullptr);
  }
  // The session's line of the help, kept current (the round trip and the loss move).
  if (p.netStatus && n % 30 == 1) {
    std::vector<Binding> rows = p.rows;
    std::string status = p.netStatus();
    size_t cut = status.find("; ");
    rows.push_back({"NETWORK", status.substr(0, cut)});
    if (cut != std::string::npos) rows.push_back({"", status.substr(cut + 2)});
    p.window.setBindings(rows);
  }
  p.window.show();
  // The frame's trace line comes before any input stamped with it, as in a headless replay.
  session().present(n, p.clock.peek());
  // The wait for the frame's end comes after it is shown and before its input is taken, so a key
  // that comes during the wait is in the very next frame, composed and shown as the wait ends.
  p.clock.pace();
  pump();
  for (const automation::Event& e : p.input.due(n)) session().postInput(e);
  session().postDue(n);
  session().limit(n);
  // Paused: the device is held here, its frame presented and its input delivered. In a network
  // session the other side is told (it then waits for this one's next frames).
  bool pausing = p.controls.paused() && p.netPaused;
  if (pausing) p.netPaused(true);
  p.controls.hold();
  if (pausing) p.netPaused(false);
}

void SdlHost::whilePaused(std::function<void()> hook) {
  parts_->testWhilePaused = std::move(hook);
  Parts* p = parts_.get();
  parts_->controls.whilePaused = [p] {
    if (p->testWhilePaused) p->testWhilePaused();
    if (p->netIdle) p->netIdle();
  };
}

void SdlHost::networked(std::function<std::string()> status, std::function<void()> idle,
                        std::function<void(bool on)> paused) {
  Parts& p = *parts_;
  p.netStatus = std::move(status);
  p.netIdle = std::move(idle);
  p.netPaused = std::move(paused);
  p.controls.networked = true;
  whilePaused(p.testWhilePaused);
}

void SdlHost::slipClock(double ms) { parts_->clock.slip(ms); }

void SdlHost::netBanner(const std::string& text) {
  Parts& p = *parts_;
  p.waitingScreen = false;
  if (text.empty()) p.window.setExtraOverlay(nullptr);
  else p.window.setExtraOverlay([text](uint32_t* argb) { drawBanner(argb, text); });
  p.window.redraw();
}

bool SdlHost::serveWindow() {
  SDL_PumpEvents();
  if (SDL_HasEvent(SDL_QUIT)) return false;   // left in the queue: the run's end takes it
  if (installed()) {
    pump();
    device::pollInstanceRequests();
  } else {
    // Before the boot only the window's own events are served (no device to give keys to).
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {}
  }
  parts_->window.redraw();
  return true;
}

void SdlHost::showWaitingScreen(uint16_t port) {
  Parts& p = *parts_;
  p.waitingScreen = true;
  std::vector<std::string> addresses = localAddresses();
  p.window.setExtraOverlay(
      [port, addresses](uint32_t* argb) { drawWaitingScreen(argb, port, addresses); });
  p.window.redraw();
}
bool SdlHost::paused() const { return parts_->controls.paused(); }
bool SdlHost::helpShown() const { return parts_->controls.helpShown(); }
uint32_t SdlHost::counterNow() const { return parts_->clock.peek(); }

void SdlHost::onShowRequest() {
  parts_->window.raise();
  session().trace("show");
}

}  // namespace sdlhost
