// The mix on the desktop's sound card, pulled by SDL's audio thread.
#include "host/sdl/speaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/device.h"
#include "platform/message.h"

namespace sdlhost {
namespace {

void fill(void*, Uint8* stream, int len) {
  device::renderAudio(reinterpret_cast<int16_t*>(stream), len / 4);
}

// While it lives, the process's standard error goes nowhere: the sound libraries SDL tries (ALSA,
// PulseAudio) write screens of their own messages there when they find no device, and one line of
// ours says it instead.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(2);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

}  // namespace

void Speaker::open() {
  std::string why;
  {
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      why = SDL_GetError();
    } else {
      SDL_AudioSpec want{}, have{};
      want.freq = device::kAudioRate;
      want.format = AUDIO_S16SYS;
      want.channels = 2;
      want.samples = 1024;
      want.callback = &fill;
      device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts if it must
      if (!device_) why = SDL_GetError();
    }
  }
  if (!device_) {
    device::tell("no sound (" + (why.empty() ? std::string("no device") : why) +
                 "); playing muted");
    return;
  }
  SDL_PauseAudioDevice(device_, 0);
}

void Speaker::pause(bool paused) {
  if (device_) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void Speaker::close() {
  if (device_) SDL_CloseAudioDevice(device_);
  device_ = 0;
}

}  // namespace sdlhost
