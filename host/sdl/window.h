// The desktop's window: the device's screen, scaled by a whole number and letterboxed in black.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <vector>

#include "host/common/failure.h"
#include "host/common/options.h"

namespace sdlhost {

class Window {
 public:
  Window() = default;
  ~Window() { close(); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Starts SDL's video and opens the window, black; a runtime failure when there is none.
  automation::Outcome open(const automation::DesktopOptions& options);
  bool isOpen() const { return window_ != nullptr; }
  // Shows the device's screen as it is now.
  void show();
  // A window position in device-screen coordinates, whatever the scale and the letterbox.
  void toDevice(int wx, int wy, int* x, int* y) const;
  void toggleFullscreen();
  // Shows, restores and raises the window (another copy asked for it).
  void raise();
  // The program's icon from this BMP file ("": none).
  void setIcon(const char* path);
  // Closes the window and ends SDL (the sound with it).
  void close();

 private:
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool sdlStarted_ = false;
  std::vector<uint16_t> picture_;
  std::vector<uint32_t> pixels_;
};

}  // namespace sdlhost
