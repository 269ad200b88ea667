// The desktop's window and its geometry.
//
// Choices made here:
// - Window resizes keep the largest integer scale that fits (at least 1), letterboxed in black.
// - Which presenter draws into the window is chosen once, as it opens (presenter.cpp).
#include "host/sdl/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/common/picture.h"
#include "platform/device.h"

namespace sdlhost {
namespace {

using picture::kHeight;
using picture::kWidth;

// Mended: a click in the letterbox left of or above the screen maps below 0 (rounded down), not
// onto column or row 0 as division towards zero put it.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Whether SDL may look for a display: a display server is named, or SDL_VIDEODRIVER chose a
// driver. Without either SDL would fall back to its offscreen driver, an invisible window that
// runs on for ever.
bool displayNamed() {
  for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && v[0]) return true;
  }
  return false;
}

}  // namespace

int fitScale(int w, int h) { return std::max(1, std::min(w / kWidth, h / kHeight)); }

SDL_Rect screenRect(int w, int h) {
  int s = fitScale(w, h);
  return SDL_Rect{(w - kWidth * s) / 2, (h - kHeight * s) / 2, kWidth * s, kHeight * s};
}

int Window::watch(void* self, SDL_Event* ev) {
  auto* w = static_cast<Window*>(self);
  if (ev->type == SDL_WINDOWEVENT && w->window_ && w->presenter_ &&
      ev->window.windowID == SDL_GetWindowID(w->window_))
    w->presenter_->windowEvent(ev->window.event);
  return 0;
}

automation::Outcome Window::open(const automation::DesktopOptions& options) {
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest neighbour
  // The software renderer (SDL_RENDER_DRIVER=software, for exact screenshots) otherwise presents
  // through an OpenGL texture on X11; straight to the window it costs far less. The environment
  // variable of the same name still overrides this.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!displayNamed()) return automation::runtime("no display; try --headless");
  if (SDL_Init(SDL_INIT_VIDEO) != 0)
    return automation::runtime(std::string("cannot open the window: ") + SDL_GetError() +
                               " (try --headless)");
  sdlStarted_ = true;
  // A display named but not reachable (DISPLAY of a server that is gone): SDL may still have
  // fallen back to a driver without a screen. Only SDL_VIDEODRIVER may ask for one of those.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (driver && (!asked || !asked[0]) &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    close();
    return automation::runtime("no display; try --headless");
  }
  int scale = options.scale;
  if (scale <= 0) {
    SDL_Rect usable{0, 0, kWidth, kHeight};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    scale = fitScale(usable.w, usable.h);
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                 (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  presenter_ = openPresentation(kWidth * scale, kHeight * scale, flags, &window_);
  if (!presenter_) {
    auto failure = automation::runtime(std::string("cannot open the window: ") + SDL_GetError());
    close();
    return failure;
  }
  SDL_AddEventWatch(&Window::watch, this);
  SDL_SetWindowMinimumSize(window_, kWidth, kHeight);
  picture_.assign(picture::kPixels, 0);
  overlayPixels_.assign(picture::kPixels, 0);
  // The device's screen starts black, not with whatever the window held.
  presenter_->redraw();
  return {};
}

void Window::show() {
  if (!window_) return;
  device::decodeScreen(picture_.data());
  presenter_->show(picture_.data());
}

void Window::show(const uint16_t* picture) {
  if (!window_) return;
  std::copy(picture, picture + picture::kPixels, picture_.begin());
  presenter_->show(picture_.data());
}

void Window::redraw() {
  if (window_) presenter_->redraw();
}

void Window::setOverlay(bool help, bool paused) {
  if (help == help_ && paused == paused_) return;
  help_ = help;
  paused_ = paused;
  drawLayers();
}

void Window::setHelpRows(std::vector<HelpRow> rows) {
  if (rows == helpRows_) return;
  helpRows_ = std::move(rows);
  if (help_) drawLayers();
}

void Window::setLayer(std::vector<uint32_t> argb) {
  layer_ = std::move(argb);
  drawLayers();
}

void Window::drawLayers() {
  if (!window_) return;
  drawOverlay(overlayPixels_.data(), help_, paused_, helpRows_, keyPlace_);
  if (extra_) extra_(overlayPixels_.data());
  // The host's layer goes under the help, the marker and the network's screens.
  bool layer = layer_.size() == overlayPixels_.size();
  if (layer)
    for (size_t i = 0; i < layer_.size(); ++i)
      if ((overlayPixels_[i] >> 24) == 0) overlayPixels_[i] = layer_[i];
  presenter_->setOverlay(help_ || paused_ || extra_ || layer ? overlayPixels_.data() : nullptr);
}

void Window::setExtraOverlay(std::function<void(uint32_t* argb)> draw) {
  extra_ = std::move(draw);
  drawLayers();
}

int Window::scale() const {
  int w = kWidth, h = kHeight;
  if (presenter_) presenter_->outputSize(&w, &h);
  return fitScale(w, h);
}

void windowToDevice(int wx, int wy, int windowW, int windowH, int outW, int outH, int* x, int* y) {
  if (windowW <= 0 || windowH <= 0) windowW = outW, windowH = outH;
  // Into output pixels first (the ratio is 2 on a HiDPI screen at 200%), then the letterbox.
  // Rounded down, so a window pixel lands on the output pixel at its top-left corner.
  int64_t ox = static_cast<int64_t>(wx) * outW, oy = static_cast<int64_t>(wy) * outH;
  int px = static_cast<int>(ox >= 0 ? ox / windowW : -((-ox + windowW - 1) / windowW));
  int py = static_cast<int>(oy >= 0 ? oy / windowH : -((-oy + windowH - 1) / windowH));
  SDL_Rect r = screenRect(outW, outH);
  int s = r.w / kWidth;
  *x = floorDiv(px - r.x, s);
  *y = floorDiv(py - r.y, s);
}

void Window::toDevice(int wx, int wy, int* x, int* y) const {
  int w = kWidth, h = kHeight;
  if (window_) SDL_GetWindowSize(window_, &w, &h);
  int ow = w, oh = h;
  if (presenter_) presenter_->outputSize(&ow, &oh);
  windowToDevice(wx, wy, w, h, ow, oh, x, y);
}

void Window::toggleFullscreen() {
  if (!window_) return;
  bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void Window::raise() {
  if (!window_) return;
  SDL_ShowWindow(window_);
  SDL_RestoreWindow(window_);
  SDL_RaiseWindow(window_);
}

void Window::setIcon(const char* path) {
  if (SDL_Surface* icon = (window_ && path[0]) ? SDL_LoadBMP(path) : nullptr) {
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
  }
}

void Window::close() {
  if (window_) SDL_DelEventWatch(&Window::watch, this);
  presenter_.reset();  // its renderer goes before the window
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
  help_ = paused_ = false;
  if (sdlStarted_) SDL_Quit();
  sdlStarted_ = false;
}

}  // namespace sdlhost
