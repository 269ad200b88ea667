// The host's own keys and the pause.
//
// Choices made here, as a player expects them:
// - P pauses and resumes. Losing the window's focus or minimising it pauses; getting the
//   focus back does not resume (the player may only be passing over the window): P or a left
//   click on the window resumes. That click is the host's: neither its press nor its release
//   reaches the device (it would tap a menu item).
// - While paused the device's keys and stylus are not delivered, except releases: a key or the
//   stylus let go during the pause is released on the device at the resume, so nothing stays
//   held. The close button still quits at once; F1, F9, F11 and F12 still work.
// - The pause takes hold after the next presented frame: a P pressed during one of the game's
//   waits that present nothing (the match intro's second, at most) holds the device when the
//   wait ends, never inside a read of the counter.
// - F12 prints the paths it wrote on standard output, or one line on standard error.
// - F9 asks the host's clip maker for a clip of the last seconds, paused or not.
#include "host/sdl/host_controls.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "host/sdl/input.h"
#include "host/sdl/screenshot.h"
#include "platform/device.h"
#include "platform/message.h"

namespace sdlhost {
namespace {

bool pressed(const SDL_Event& ev) { return ev.type == SDL_KEYDOWN && !ev.key.repeat; }

}  // namespace

bool HostControls::take(const SDL_Event& ev) {
  if (ev.type == SDL_WINDOWEVENT) {
    Uint8 e = ev.window.event;
    // Not on SDL_WINDOWEVENT_HIDDEN: windowless drivers (dummy, offscreen) send it at start, and a
    // hidden window on a desktop has been minimised or lost the focus first.
    if (!networked && (e == SDL_WINDOWEVENT_FOCUS_LOST || e == SDL_WINDOWEVENT_MINIMIZED))
      paused_ = true;
    return false;  // the window's own handling (close) still sees it
  }
  // The controls' own keys, pressed and let go; the full-screen key is the window's (deliver).
  if (const automation::HostKey* own = hostKeyOf(ev)) {
    switch (own->action) {
      case HostAction::TogglePause:
        if (pressed(ev)) paused_ = !paused_;
        return true;
      case HostAction::ToggleHelp:
        if (pressed(ev)) {
          help_ = !help_;
          window_->setOverlay(help_, holding_);
          window_->redraw();
        }
        return true;
      case HostAction::Screenshot:
        if (pressed(ev)) screenshot();
        return true;
      case HostAction::Clip:
        if (pressed(ev) && onClip) onClip();
        return true;
      default:
        break;
    }
  }
  if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.button == SDL_BUTTON_LEFT && paused_) {
    paused_ = false;
    swallowPenUp_ = true;
    return true;
  }
  if (ev.type == SDL_MOUSEBUTTONUP && ev.button.button == SDL_BUTTON_LEFT && swallowPenUp_) {
    swallowPenUp_ = false;
    return true;
  }
  return false;
}

void HostControls::handlePaused(const SDL_Event& ev) {
  if (take(ev)) return;
  switch (ev.type) {
    // Presses and moves are the player's while paused: they are dropped.
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_JOYBUTTONDOWN:
      return;
    case SDL_KEYDOWN: {
      // The full-screen keys still act; a device key pressed while paused is dropped.
      const automation::HostKey* own = hostKeyOf(ev);
      if (own && own->action == HostAction::ToggleFullscreen) deliver_(ev);
      return;
    }
    // Releases, a stick's moves and pads coming and going reach the input at the resume, in
    // order, so nothing stays held down and a pad's part is kept.
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONUP:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
      heldBack_.push_back(ev);
      return;
    default:
      deliver_(ev);  // a quit, the close button: at once (a quit ends the run inside)
  }
}

void HostControls::hold() {
  if (!paused_) return;
  holding_ = true;
  clock_->pause();
  speaker_->pause(true);
  window_->setOverlay(help_, true);
  window_->redraw();
  while (paused_) {
    SDL_Event ev;
    // Sleeps until an event comes, or a tenth of a second (another copy's request, a redraw).
    bool any = SDL_WaitEventTimeout(&ev, 100);
    if (any) {
      handlePaused(ev);
      while (paused_ && SDL_PollEvent(&ev)) handlePaused(ev);
    }
    device::pollInstanceRequests();
    // A resize, an exposure or a full-screen move needs the picture again; nothing else does.
    if (any && paused_) window_->redraw();
    if (paused_ && whilePaused) whilePaused();
  }
  holding_ = false;
  window_->setOverlay(help_, false);
  window_->redraw();
  speaker_->pause(false);
  clock_->resume();
  std::vector<SDL_Event> held;
  held.swap(heldBack_);
  for (const auto& e : held) deliver_(e);
}

void HostControls::screenshot() {
  std::string why;
  auto paths = writeScreenshots(window_->picture(), window_->scale(), picturesFolder(),
                                std::time(nullptr), &why);
  if (paths.empty() || !why.empty()) device::tell("screenshot: " + why);
  for (const auto& p : paths) std::printf("screenshot %s\n", device::printable(p).c_str());
  std::fflush(stdout);
}

}  // namespace sdlhost
