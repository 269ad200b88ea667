// The replay viewer.
//
// Choices made here, as a player expects them:
// - Playing at 1x the sound follows the picture (each frame's sound is queued as the frame is
//   shown); at any other speed, while paused and while stepping it is muted, and what was queued
//   is dropped so it never trails behind a seek.
// - A seek, a step or a speed change while playing goes on playing from the new place; stepping
//   pauses. At the recording's end the viewer pauses on its last frame; Space then plays again
//   from the start.
// - The bar shows while paused and for 3 s after a key, a click or a move of the mouse, and hides
//   while playing untouched, so it covers none of the game for long.
// - Paused, the bar shows PAUSE and the speed play resumes at ("PAUSE 2x"), so a speed changed
//   while paused is seen before playing.
// - `.`, `,`, `[` and `]` are taken from what the key types (SDL's text input), the others from
//   where the key is (host/common/host_keys.h). A text input follows its key down, whose repeat
//   flag it takes.
// - F12 writes the frame shown as the session's F12 does (the bar is not in it).
// - A seek runs to its frame; the keys and clicks that came meanwhile (a held key's repeats) are
//   taken together once it is there: each step or seek counts from the target of the one before,
//   and only the last target is sought. A held `,` never leaves seeks queued behind it: once the
//   key is up, the viewer lands on its frame with at most one more seek.
// - --trace writes a line per frame shown, `frame N TICK CRC`, as a plain replay's trace says it
//   for that frame (after a seek the numbers jump). It is opened and written as every output is
//   (LineWriter): opened before the window, a pipe nobody reads refused after its wait; a write
//   that fails is one line, the viewer goes on, and it ends with status 3.
#include "host/sdl/viewer.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "host/common/host_keys.h"
#include "host/common/output_file.h"
#include "host/common/picture.h"
#include "host/common/png.h"
#include "host/common/viewer_clock.h"
#include "host/sdl/clips.h"
#include "host/sdl/input.h"
#include "host/sdl/overlay.h"
#include "host/sdl/replay_feed.h"
#include "host/sdl/screenshot.h"
#include "host/sdl/viewer_bar.h"
#include "host/sdl/window.h"
#include "platform/message.h"

namespace sdlhost {
namespace {

using automation::HostAction;

std::string selfProgram() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
}

}  // namespace

struct Viewer::Impl {
  Impl(const automation::Options& o, std::string program)
      : options_(o),
        feed_(std::move(program), o.replayPath, o.root, o.desktop.clipScratch),
        clips_(o.replayPath, o.root, o.fps, o.desktop.clipScratch),
        fps_(std::max(o.fps, 1)) {}
  ~Impl() {
    if (audio_) SDL_CloseAudioDevice(audio_);
  }

  // False with *status when the viewer cannot open.
  bool open(int* status) {
    std::string why;
    if (!feed_.scan(&why)) {
      device::tell("--replay: " + why);
      return *status = 2, false;
    }
    if (!options_.tracePath.empty())
      if (auto f = trace_.open(options_.tracePath)) {
        device::tell(f->message);
        return *status = f->status(), false;
      }
    if (auto f = window_.open(options_.desktop)) {
      device::tell(f->message);
      return *status = f->status(), false;
    }
    // The key help lists the viewer's keys from the host's table; the bar's click is its own.
    window_.setKeyPlace(automation::KeyPlace::Viewer);
    window_.setHelpRows({{"SEEK", {"CLICK ON THE BAR"}}});
    openSound();
    SDL_SetWindowTitle(SDL_GetWindowFromID(1), "ZYRN replay");
    seek(1);
    touched();
    return true;
  }

  // One turn of the loop: the events come (waiting a moment for one), then the seek they asked
  // for, the frames due, the clips and the bar. False once the window is closed.
  bool turn() {
    SDL_Event ev;
    int wait = playing_ ? 2 : 50;
    if (SDL_WaitEventTimeout(&ev, wait)) {
      if (!handle(ev)) return false;
      while (SDL_PollEvent(&ev))
        if (!handle(ev)) return false;
    }
    seekToTarget();
    if (playing_) advance();
    clips_.poll();
    updateBar();
    return true;
  }

  const automation::Options& options_;
  Window window_;
  ReplayFeed feed_;
  ClipMaker clips_;
  int fps_;
  SDL_AudioDeviceID audio_ = 0;
  automation::LineWriter trace_{"--trace"};
  FeedFrame frame_;
  uint64_t shown_ = 0;              // the frame on the screen
  std::optional<uint64_t> target_;  // where the steps and seeks taken since the last seek go
  bool playing_ = true, help_ = false;
  int speed_ = 0;            // 2^speed_ times real time
  uint64_t playStart_ = 0;   // SDL_GetTicks64 when playing (re)started
  uint64_t playedFrom_ = 0;  // the device's clock then (the shown frame's end)
  uint64_t touched_ = 0;     // when a key, a click or the mouse last came
  bool barShown_ = false;
  uint64_t barFrame_ = 0;
  bool barPaused_ = false;
  int barSpeed_ = 0;
  bool keyRepeat_ = false;   // whether the last key down was a held key's repeat
  uint64_t soundBytes_ = 0;  // all the sound handed to the sound device

  void openSound() {
    if (options_.desktop.mute) return;
    // The sound libraries' own messages are kept off standard error (as the speaker does): one
    // line of ours says it.
    std::fflush(stderr);
    int saved = dup(2), null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) dup2(null, 2);
    std::string why;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      why = SDL_GetError();
    } else {
      SDL_AudioSpec want{}, have{};
      want.freq = 22050;
      want.format = AUDIO_S16SYS;
      want.channels = 2;
      want.samples = 1024;
      audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts if it must
      if (!audio_) why = SDL_GetError();
    }
    if (saved >= 0) {
      dup2(saved, 2);
      ::close(saved);
    }
    if (null >= 0) ::close(null);
    if (!audio_) {
      device::tell("no sound (" + why + "); playing muted");
      return;
    }
    SDL_PauseAudioDevice(audio_, 0);
  }

  void mute() {
    if (audio_) SDL_ClearQueuedAudio(audio_);
  }

  void touched() { touched_ = SDL_GetTicks64(); }

  // Takes the next frame of the feed (its sound queued when asked); false at the end.
  bool fetch(bool withSound) {
    if (!feed_.next(&frame_)) return false;
    shown_ = frame_.n;
    if (withSound && audio_ && !frame_.sound.empty()) {
      // More than a second and a half queued: the sound fell behind (a stall); start it afresh.
      if (SDL_GetQueuedAudioSize(audio_) > 22050 * 4 * 3 / 2) SDL_ClearQueuedAudio(audio_);
      SDL_QueueAudio(audio_, frame_.sound.data(), static_cast<Uint32>(frame_.sound.size() * 2));
      soundBytes_ += frame_.sound.size() * 2;
    }
    return true;
  }

  // Shows the next frame of the feed; false at the end.
  bool showNext(bool withSound) {
    if (!fetch(withSound)) return false;
    display();
    return true;
  }

  void display() {
    window_.show(frame_.picture.data());
    if (trace_.isOpen()) {
      char line[64];
      std::snprintf(line, sizeof line, "frame %" PRIu64 " %" PRIu32 " %08" PRIx32, frame_.n,
                    frame_.tick, automation::pictureCrc(frame_.picture.data()));
      if (auto f = trace_.write(line)) device::tell(f->message);
    }
  }

  // The window closed: status 3 when the trace could not be written.
  int end() {
    if (auto f = trace_.close()) device::tell(f->message);
    return trace_.failed() ? automation::Failure::kOutputStatus : 0;
  }

  void restartClock() {
    playStart_ = SDL_GetTicks64();
    playedFrom_ = frame_.tick;  // the shown frame's end on the device's clock
  }

  void seek(uint64_t target) {
    mute();
    target = std::clamp<uint64_t>(target, 1, feed_.length());
    feed_.seek(target);
    showNext(false);
    restartClock();
  }

  // Where the next step or seek counts from: the target of the ones not yet sought, else the frame
  // shown.
  uint64_t at() const { return target_ ? *target_ : shown_; }
  void aim(uint64_t target) { target_ = std::clamp<uint64_t>(target, 1, feed_.length()); }
  // Seeks to the target the keys and clicks taken together made, once.
  void seekToTarget() {
    if (!target_) return;
    const uint64_t target = *target_;
    target_.reset();
    seek(target);
  }

  void setPlaying(bool on) {
    if (on && shown_ >= feed_.length()) seek(1);  // at the end: play again from the start
    playing_ = on;
    mute();
    restartClock();
  }

  void advance() {
    const uint64_t due = playedFrom_ + clockDue(double(SDL_GetTicks64() - playStart_), speed_);
    // The next frame comes once the clock has passed the shown one's end; frames the screen
    // cannot show at this speed are read on, unshown.
    bool any = false, ended = false;
    while (frame_.tick <= due && !ended) {
      if (shown_ >= feed_.length() || !fetch(speed_ == 0))
        ended = true;
      else
        any = true;
    }
    if (any) display();
    if (ended || shown_ >= feed_.length()) {
      playing_ = false;
      mute();
    }
  }

  void updateBar() {
    bool show = !playing_ || SDL_GetTicks64() - touched_ < 3000;
    if (show == barShown_ &&
        (!show || (barFrame_ == shown_ && barPaused_ == !playing_ && barSpeed_ == speed_)))
      return;
    barShown_ = show;
    barFrame_ = shown_;
    barPaused_ = !playing_;
    barSpeed_ = speed_;
    window_.setLayer(
        show ? drawBar(shown_, feed_.length(), frame_.tick, speed_, !playing_, feed_.marks())
             : std::vector<uint32_t>{});
    window_.redraw();
  }

  // False when the window was closed.
  bool handle(const SDL_Event& ev) {
    switch (ev.type) {
      case SDL_QUIT:
        return false;
      case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE) return false;
        window_.redraw();
        return true;
      case SDL_MOUSEMOTION:
        touched();
        return true;
      case SDL_MOUSEBUTTONDOWN: {
        touched();
        if (ev.button.button != SDL_BUTTON_LEFT) return true;
        int x = 0, y = 0;
        window_.toDevice(ev.button.x, ev.button.y, &x, &y);
        if (onBar(y)) aim(barFrameAt(x, feed_.length()));
        return true;
      }
      case SDL_KEYDOWN: {
        touched();
        keyRepeat_ = ev.key.repeat != 0;
        if (const automation::HostKey* own = hostKeyOf(ev, automation::KeyPlace::Viewer))
          press(own->action, keyRepeat_);
        return true;
      }
      case SDL_TEXTINPUT:  // the keys that go by what they type (the text follows its key down)
        if (const automation::HostKey* own = hostKeyTypedBy(ev, automation::KeyPlace::Viewer)) {
          touched();
          press(own->action, keyRepeat_);
        }
        return true;
      default:
        return true;
    }
  }

  // A key of the viewer's: a held key repeats the steps and the seeks only.
  void press(HostAction a, bool repeat) {
    bool repeats = a == HostAction::ViewStepOn || a == HostAction::ViewStepBack ||
                   a == HostAction::ViewSeekBack || a == HostAction::ViewSeekOn;
    if (!repeat || repeats) act(a);
  }

  // The host's keys of the viewer (host/common/host_keys.cpp), as the table names their actions.
  void act(HostAction a) {
    const uint64_t fiveSeconds = 5 * static_cast<uint64_t>(fps_);
    const bool moves = a == HostAction::ViewStepOn || a == HostAction::ViewStepBack ||
                       a == HostAction::ViewSeekBack || a == HostAction::ViewSeekOn ||
                       a == HostAction::ViewToStart;
    // Any other key acts on the frame the steps and seeks before it lead to.
    if (!moves) seekToTarget();
    switch (a) {
      case HostAction::ViewPlay:
      case HostAction::TogglePause:  // the session's pause key (P) does the same
        setPlaying(!playing_);
        break;
      case HostAction::ViewStepOn:
        playing_ = false;
        mute();
        if (at() < feed_.length()) aim(at() + 1);
        break;
      case HostAction::ViewStepBack:
        playing_ = false;
        if (at() > 1) aim(at() - 1);
        break;
      case HostAction::ViewSlower:
        speed_ = slower(speed_);
        mute();
        restartClock();
        break;
      case HostAction::ViewFaster:
        speed_ = faster(speed_);
        mute();
        restartClock();
        break;
      case HostAction::ViewSeekBack:
        aim(at() > fiveSeconds ? at() - fiveSeconds : 1);
        break;
      case HostAction::ViewSeekOn:
        aim(at() + fiveSeconds);
        break;
      case HostAction::ViewToStart:
        aim(1);
        break;
      case HostAction::ToggleHelp:
        help_ = !help_;
        window_.setOverlay(help_, false);
        window_.redraw();
        break;
      case HostAction::Clip:
        clips_.make(shown_, picturesFolder(), std::time(nullptr));
        break;
      case HostAction::ToggleFullscreen:
        window_.toggleFullscreen();
        break;
      case HostAction::Screenshot: {  // the frame shown, as the session's F12 writes it (no bar)
        std::string why;
        auto paths = writeScreenshots(window_.picture(), window_.scale(), picturesFolder(),
                                      std::time(nullptr), &why);
        if (paths.empty() || !why.empty()) device::tell("screenshot: " + why);
        for (const auto& p : paths) std::printf("screenshot %s\n", device::printable(p).c_str());
        std::fflush(stdout);
        break;
      }
      case HostAction::None:
      case HostAction::Quit:
        break;
    }
  }
};

Viewer::Viewer(const automation::Options& options, std::string program)
    : impl_(std::make_unique<Impl>(options, std::move(program))) {}

Viewer::~Viewer() = default;

bool Viewer::open(int* status) { return impl_->open(status); }

bool Viewer::turn() { return impl_->turn(); }

int Viewer::close() { return impl_->end(); }

Viewer::State Viewer::state() const {
  return {impl_->shown_,      impl_->playing_,
          impl_->speed_,      impl_->audio_ != 0,
          impl_->soundBytes_, impl_->audio_ ? SDL_GetQueuedAudioSize(impl_->audio_) : 0};
}

int runViewer(const automation::Options& options) {
  // Its runs are stopped, the sound device and the window closed, before the exit path runs.
  auto viewer = std::make_unique<Viewer>(options, selfProgram());
  int status = 0;
  if (viewer->open(&status)) {
    while (viewer->turn()) {
    }
    status = viewer->close();
  }
  viewer.reset();
  return status;
}

}  // namespace sdlhost
