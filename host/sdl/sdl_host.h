// The desktop host: the device's screen in a window, keys and mouse as the device's buttons and
// stylus, the mix on the sound card, frames paced at the device's rate, the real millisecond
// clock. This header does not include SDL; only host/sdl/*.cpp does.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include "host/common/session.h"
#include "platform/device.h"

namespace sdlhost {

struct Options {
  int fps = 60;              // frames per second the host paces to; 0: unpaced
  int scale = 0;             // 0: the largest integer scale that fits the desktop
  bool fullscreen = false;
  bool mute = false;         // no sound device at all
  automation::SessionOptions session;
};

class SdlHost : public device::Host {
 public:
  explicit SdlHost(Options options);
  ~SdlHost() override;
  // Opens SDL, the window and (unless muted) the sound device, and the session's files. false
  // with a one-line reason. A sound device that cannot open is not an error (one line on stderr).
  bool open(std::string* error);
  // Makes this the device's host and its clock; posts the frame-0 events.
  void install();
  // An action for onExit, after the window and the audio are released.
  void atExit(std::function<void()> action);

  void onFrame(uint64_t n) override;
  void onShowRequest() override;
  void onTrace(const std::string& line) override;
  void onExit(int code) override;

  struct Impl;
 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sdlhost
