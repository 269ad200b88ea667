// HostControls: the host's own keys of the pause and the picture, and the pause itself: P, focus
// loss, F1 (key help), F12 (screenshot), F9 (clip), by the table of host/common/host_keys.h. None
// of them is a device input: they are never posted, so a recording does not change because of
// them.
#pragma once
#include <SDL.h>

#include <functional>
#include <vector>

#include "host/common/script.h"
#include "host/sdl/real_clock.h"
#include "host/sdl/speaker.h"
#include "host/sdl/window.h"

namespace sdlhost {

class HostControls {
 public:
  // deliver: the host's handling of an event it does not take (the device's input, a quit, the
  // full-screen key), for what must still arrive while paused: a quit and the full-screen key at
  // once, releases (keys, stylus, pads, a pad going away) at the resume.
  HostControls(Window* window, RealClock* clock, Speaker* speaker,
               std::function<void(const SDL_Event&)> deliver)
      : window_(window), clock_(clock), speaker_(speaker), deliver_(std::move(deliver)) {}
  // Takes the event when it is one of the host's own (true): it never reaches the device.
  bool take(const SDL_Event& ev);
  bool paused() const { return paused_; }
  bool helpShown() const { return help_; }
  // While paused, holds the device (call after a frame was presented, before returning to the
  // game): the counter and the sound stand still, the window is redrawn with the marker and its
  // events are served, sleeping between them. Returns when resumed; a close ends the run inside.
  void hold();
  // For tests: called at every turn of the paused loop.
  std::function<void()> whilePaused;
  // A network session: losing the focus does not pause (the other player plays on).
  bool networked = false;
  // F9: a clip of the last seconds (the host's clip maker).
  std::function<void()> onClip;

 private:
  Window* window_;
  RealClock* clock_;
  Speaker* speaker_;
  std::function<void(const SDL_Event&)> deliver_;
  bool paused_ = false, help_ = false, swallowPenUp_ = false, holding_ = false;
  std::vector<SDL_Event> heldBack_;
  void screenshot();
  void handlePaused(const SDL_Event& ev);
};

}  // namespace sdlhost
