// The desktop's window: the device's screen, scaled by a whole number and letterboxed in black,
// and the window's geometry. How the picture is drawn into it is the presenter's (presenter.h).
#pragma once
#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/common/failure.h"
#include "host/common/options.h"
#include "host/sdl/overlay.h"
#include "host/sdl/presenter.h"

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
  // Something more the host draws over the picture, after the help and the marker (the network's
  // waiting screen and banners); nullptr: nothing.
  void setExtraOverlay(std::function<void(uint32_t* argb)> draw);
  // What the key help lists (default: the default keys); a help on the screen is drawn anew.
  void setHelpRows(std::vector<HelpRow> rows);
  const std::vector<HelpRow>& helpRows() const { return helpRows_; }
  // Whose host keys the key help lists (default: a session's).
  void setKeyPlace(automation::KeyPlace place) { keyPlace_ = place; }
  // The picture last shown, 240x320 RGB565 (empty before the window opens).
  const std::vector<uint16_t>& picture() const { return picture_; }
  // The whole scale the device's screen is drawn at now, in the presenter's output pixels.
  int scale() const;
  // A window position in device-screen coordinates, whatever the scale, the letterbox and the
  // ratio of the presenter's output to the window's size (HiDPI).
  void toDevice(int wx, int wy, int* x, int* y) const;
  void toggleFullscreen();
  // Shows, restores and raises the window (another copy asked for it).
  void raise();
  // The program's icon from this BMP file ("": none).
  void setIcon(const char* path);
  // Closes the window and ends SDL (the sound with it).
  void close();
  // Whether a line of --frame-times could not be written (it was told; the run ends with 3).
  // Whether the picture goes straight to the window's surface (no renderer, no OpenGL).
  bool drawsToSurface() const { return presenter_ && presenter_->drawsToSurface(); }

 private:
  SDL_Window* window_ = nullptr;
  std::unique_ptr<Presenter> presenter_;
  bool help_ = false, paused_ = false;
  std::function<void(uint32_t*)> extra_;
  std::vector<uint32_t> overlayPixels_;
  std::vector<uint32_t> layer_;
  void drawLayers();
  std::vector<HelpRow> helpRows_ = defaultHelpRows();
  automation::KeyPlace keyPlace_ = automation::KeyPlace::Session;
  bool sdlStarted_ = false;
  std::vector<uint16_t> picture_;
  static int watch(void* self, SDL_Event* ev);
};

// Window position (wx, wy) in device-screen pixels, for a window of window w x h whose presenter
// draws out w x h pixels (larger than the window's under HiDPI).
void windowToDevice(int wx, int wy, int windowW, int windowH, int outW, int outH, int* x, int* y);

}  // namespace sdlhost
