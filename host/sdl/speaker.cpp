// The mix on the desktop's sound card, pulled by SDL's audio thread.
#include "host/sdl/speaker.h"
#include <cstdio>
#include "platform/device.h"

namespace sdlhost {
namespace {

void fill(void*, Uint8* stream, int len) {
  device::renderAudio(reinterpret_cast<int16_t*>(stream), len / 4);
}

}  // namespace

void Speaker::open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "zyrn: no sound: %s\n", SDL_GetError());
    return;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = device::kAudioRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &fill;
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);   // SDL converts if it must
  if (!device_) std::fprintf(stderr, "zyrn: no sound: %s\n", SDL_GetError());
  else SDL_PauseAudioDevice(device_, 0);
}

void Speaker::close() {
  if (device_) SDL_CloseAudioDevice(device_);
  device_ = 0;
}

}  // namespace sdlhost
