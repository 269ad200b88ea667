// The desktop's window: the device's screen, scaled by a whole number and letterboxed in black.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/common/failure.h"
#include "host/common/options.h"
#include "host/sdl/overlay.h"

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
  // Shows the device's screen as it is now, with the host's overlay over it.
  void show();
  // Shows this 240x320 RGB565 picture instead of the device's (the replay viewer's, whose device
  // runs in another process).
  void show(const uint16_t* picture);
  // A layer of the host's own (240x320 ARGB, the viewer's bar) laid over the picture under the
  // help; empty: none.
  void setLayer(std::vector<uint32_t> argb);
  // Shows again the picture last shown, with the overlay as it is now (the device is not read).
  void redraw();
  // The host's overlay: the key help and the pause marker (never in the device's memory).
  void setOverlay(bool help, bool paused);
  // What the key help lists (default: the default keys).
  void setBindings(std::vector<Binding> bindings) { bindings_ = std::move(bindings); }
  // The picture last shown, 240x320 RGB565 (empty before the first).
  const std::vector<uint16_t>& picture() const { return picture_; }
  // The whole scale the device's screen is drawn at now, in the renderer's output pixels.
  int scale() const;
  // A window position in device-screen coordinates, whatever the scale, the letterbox and the
  // ratio of the renderer's output to the window's size (HiDPI).
  void toDevice(int wx, int wy, int* x, int* y) const;
  void toggleFullscreen();
  // Shows, restores and raises the window (another copy asked for it).
  void raise();
  // The program's icon from this BMP file ("": none).
  void setIcon(const char* path);
  // Closes the window and ends SDL (the sound with it).
  void close();
  // Whether the picture goes straight to the window's surface (no renderer, no OpenGL).
  bool drawsToSurface() const { return window_ && !renderer_; }

 private:
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Texture* overlay_ = nullptr;
  bool help_ = false, paused_ = false, shown_ = false;
  std::vector<uint32_t> overlayPixels_;
  std::vector<uint32_t> layer_;
  void drawLayers();
  std::vector<Binding> bindings_ = defaultBindings();
  bool sdlStarted_ = false;
  std::vector<uint16_t> picture_;
  std::vector<uint32_t> pixels_;
  // The surface path: the picture last drawn into the window, the surface it went to, the
  // RGB565-to-surface-pixel table of that surface's format.
  std::vector<uint16_t> drawn_;
  SDL_Surface* surface_ = nullptr;
  int surfaceW_ = 0, surfaceH_ = 0;
  Uint32 tableFormat_ = 0;
  std::vector<Uint32> table_;
  bool overlayChanged_ = true, resized_ = true, exposed_ = false;
  std::FILE* frameTimes_ = nullptr;
  uint64_t shows_ = 0;
  static int watch(void* self, SDL_Event* ev);
  bool openWindow(int scale, Uint32 flags, bool surface);
  void present();
  void showPicture();
  // Draws columns [x0, x1) of rows [y0, y1) of the picture (with the overlay) into the surface.
  void drawRows(SDL_Surface* s, int y0, int y1, int x0, int x1);
  // Brings the window's surface up to date with the picture; `force`: all of it.
  void presentSurface(bool force);
  void noteFrame();
};

// Window position (wx, wy) in device-screen pixels, for a window of window w x h whose renderer
// draws out w x h pixels (larger than the window's under HiDPI).
void windowToDevice(int wx, int wy, int windowW, int windowH, int outW, int outH, int* x, int* y);

}  // namespace sdlhost
