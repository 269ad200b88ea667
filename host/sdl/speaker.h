// The mix on the desktop's sound card.
#pragma once
#include <SDL.h>

namespace sdlhost {

class Speaker {
 public:
  Speaker() = default;
  ~Speaker() { close(); }
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;
  // Opens the sound device and starts it. No sound is not an error: one line on stderr says why.
  void open();
  void close();
  // Stops the sound where it is (the mix is not pulled while paused), or goes on from there.
  void pause(bool paused);

 private:
  SDL_AudioDeviceID device_ = 0;
};

}  // namespace sdlhost
