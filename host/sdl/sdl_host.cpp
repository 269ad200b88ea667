// The desktop host over SDL2: the frame loop that ties the window (window.cpp), the keys and mouse
// (input.cpp), the sound card (speaker.cpp) and the clocks (real_clock.cpp) to the session, and
// the frame-times log (--frame-times) of that loop.
#include "host/sdl/sdl_host.h"

#include <time.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "host/common/output_file.h"
#include "host/sdl/clips.h"
#include "host/sdl/host_controls.h"
#include "host/sdl/input.h"
#include "host/sdl/net_screen.h"
#include "host/sdl/real_clock.h"
#include "host/sdl/screenshot.h"
#include "host/sdl/speaker.h"
#include "host/sdl/window.h"
#include "platform/crt.h"
#include "platform/message.h"

namespace sdlhost {
namespace {

uint64_t monotonicMicros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000 + static_cast<uint64_t>(t.tv_nsec) / 1000;
}

// --frame-times: each presented frame's real time, and when the host received each key (with the
// recording's frame of each key, the input latency). Written like every other output: each line
// flushed, a failure told once (the file is then closed) and the run's status 0 made 3.
class FrameTimes {
 public:
  ~FrameTimes() { close(); }
  // After SDL has started (the keys are watched in SDL's event queue).
  automation::Outcome open(const std::string& path) {
    if (path.empty()) return {};
    auto failure = file_.open(path);
    if (!failure)
      failure = file_.write(
          "# frame N MICROSECONDS (CLOCK_MONOTONIC) per presented frame; key MICROSECONDS "
          "SCANCODE per key received");
    if (failure) return failure;
    SDL_AddEventWatch(&FrameTimes::watch, this);
    watching_ = true;
    return {};
  }
  void shown() {
    ++shows_;
    if (file_.isOpen())
      log("frame " + std::to_string(shows_) + " " + std::to_string(monotonicMicros()));
  }
  // Before SDL ends.
  void close() {
    if (watching_) SDL_DelEventWatch(&FrameTimes::watch, this);
    watching_ = false;
    if (auto f = file_.close()) device::tell(f->message);
  }
  bool failed() const { return file_.failed(); }

 private:
  automation::LineWriter file_{"--frame-times"};
  uint64_t shows_ = 0;
  bool watching_ = false;
  void log(const std::string& line) {
    if (auto f = file_.write(line)) device::tell(f->message);
  }
  static int watch(void* self, SDL_Event* ev) {
    auto* t = static_cast<FrameTimes*>(self);
    if (ev->type == SDL_KEYDOWN && !ev->key.repeat && t->file_.isOpen())
      t->log("key " + std::to_string(monotonicMicros()) + " " +
             std::to_string(static_cast<int>(ev->key.keysym.scancode)));
    return 0;
  }
};

}  // namespace

struct SdlHost::Parts {
  automation::DesktopOptions options;
  Window window;
  Speaker speaker;
  RealClock clock;
  Input input;
  HostControls controls;
  FrameTimes frameTimes;
  ClipMaker clips;
  uint64_t shown = 0;  // the frame on the screen
  bool pumping = false;
  bool keysRead = false;
  // A network session's parts: its status for the help, its service while paused, the pause
  // told to the other side, the banner, and the help's rows without the session's.
  std::function<std::string()> netStatus;
  std::function<void()> netIdle, testWhilePaused;
  std::function<void(bool)> netPaused;
  std::vector<HelpRow> rows;
  bool waitingScreen = false;
  bool catchingUp = false;
  uint64_t lastShownMicros = 0;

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
  parts_ = std::make_unique<Parts>(
      options, [this] { pump(); }, [this](const SDL_Event& ev) { deliver(ev); });
  parts_->controls.onClip = [this] {
    parts_->clips.make(parts_->shown, picturesFolder(), std::time(nullptr));
  };
  exitPath().at(automation::ExitPath::Sound, [this](int) { parts_->speaker.close(); });
  exitPath().at(automation::ExitPath::Window, [this](int) {
    parts_->input.close();
    parts_->frameTimes.close();
    parts_->window.close();
    if (parts_->frameTimes.failed()) exitPath().noteOutputFailure();
  });
}

SdlHost::~SdlHost() {
  exitPath().at(automation::ExitPath::Sound, nullptr);
  exitPath().at(automation::ExitPath::Window, nullptr);
}

automation::Outcome SdlHost::readInputs() {
  const std::string& keys = parts_->options.keysPath;
  if (keys.empty() || parts_->keysRead) return {};
  if (auto f = parts_->input.useKeys(keys)) return f;
  parts_->keysRead = true;
  return {};
}

automation::Outcome SdlHost::open() {
  if (auto f = readInputs()) return f;
  if (auto f = session().open()) return f;
  if (auto f = parts_->window.open(parts_->options)) return f;
  if (auto f = parts_->frameTimes.open(parts_->options.frameTimes)) {
    parts_->window.close();
    return f;
  }
  parts_->input.open();
  parts_->rows = sdlhost::helpRows(parts_->input.labels());
  parts_->window.setHelpRows(parts_->rows);
  if (!parts_->options.mute) parts_->speaker.open();
  return {};
}

// Nothing is opened: the trace, the recording and every other output of a start that hands over
// are left as they are (they may be the running copy's own).
bool SdlHost::handOver(const std::string& instanceDir) {
  return device::showRunningCopy(instanceDir, u"ZYRN");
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
    if (p.controls.take(ev)) continue;  // P, F1, F12, a click that resumes: not the device's
    deliver(ev);
  }
  p.pumping = false;
}

void SdlHost::deliver(const SDL_Event& ev) {
  Parts& p = *parts_;
  // The device's input waits in `input` for the next frame; only the host's own acts now.
  HostAction a = p.input.handle(ev, p.window);
  if (p.input.takeLayoutChange()) {
    p.rows = sdlhost::helpRows(p.input.labels());
    showHelpRows();
  }
  if (a == HostAction::ToggleFullscreen) p.window.toggleFullscreen();
  if (a == HostAction::Quit) {
    automation::Event quit;
    quit.kind = automation::Event::Quit;
    // Recorded before it is posted: a quit ends the run inside the post.
    session().postInput(quit);
  }
}

void SdlHost::showHelpRows() {
  Parts& p = *parts_;
  std::vector<HelpRow> rows = p.rows;
  if (p.netStatus)
    for (HelpRow& r : sessionHelpRows(p.netStatus())) rows.push_back(std::move(r));
  p.window.setHelpRows(std::move(rows));
}

std::vector<HelpRow> SdlHost::helpRows() const { return parts_->window.helpRows(); }

void SdlHost::onFrame(uint64_t n) {
  Parts& p = *parts_;
  if (p.waitingScreen) {
    p.waitingScreen = false;
    p.window.setExtraOverlay(nullptr);
  }
  // The session's line of the help, kept current (the round trip and the loss move).
  if (p.netStatus && n % 30 == 1) showHelpRows();
  // Catching up with a session's frames, a few a second are shown: they go by faster than a
  // screen could show them, and drawing each would slow the catch-up down.
  const uint64_t now = monotonicMicros();
  if (!p.catchingUp || now - p.lastShownMicros >= 100000) {
    p.window.show();
    p.lastShownMicros = now;
  }
  p.frameTimes.shown();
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

void SdlHost::catchingUp(bool on) {
  parts_->catchingUp = on;
  parts_->clock.unpaced(on);
}

void SdlHost::netBanner(const std::string& text) {
  Parts& p = *parts_;
  p.waitingScreen = false;
  if (text.empty())
    p.window.setExtraOverlay(nullptr);
  else
    p.window.setExtraOverlay([text](uint32_t* argb) { drawBanner(argb, text); });
  p.window.redraw();
}

bool SdlHost::serveWindow() {
  SDL_PumpEvents();
  if (SDL_HasEvent(SDL_QUIT)) return false;  // left in the queue: the run's end takes it
  if (installed()) {
    pump();
    device::pollInstanceRequests();
  } else {
    // Before the boot only the window's own events are served (no device to give keys to).
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
    }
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
void SdlHost::showRoomScreen(const std::string& code, const std::string& relay) {
  Parts& p = *parts_;
  p.waitingScreen = true;
  p.window.setExtraOverlay([code, relay](uint32_t* argb) { drawRoomScreen(argb, code, relay); });
  p.window.redraw();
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
