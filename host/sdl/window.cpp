// The desktop's window.
//
// Choices made here:
// - Window resizes keep the largest integer scale that fits (at least 1), letterboxed in black.
// - The picture goes to a 32-bit texture, widened by us by bit replication (as in the PNG dumps):
//   a 16-bit texture made the software renderer convert every pixel at the scaled size, which
//   cost a whole core under Xvfb; widening 76,800 pixels here costs almost nothing.
#include "host/sdl/window.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include "host/sdl/overlay.h"
#include "platform/device.h"

namespace sdlhost {
namespace {

constexpr int kWidth = 240, kHeight = 320;

// Mended: a click in the letterbox left of or above the screen maps below 0 (rounded down), not
// onto column or row 0 as division towards zero put it.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The largest whole scale at which the device's screen fits in w x h, at least 1.
int fitScale(int w, int h) { return std::max(1, std::min(w / kWidth, h / kHeight)); }

// Where the device's screen lies in an output of w x h: the largest whole scale, centred.
SDL_Rect screenRect(int w, int h) {
  int s = fitScale(w, h);
  return SDL_Rect{(w - kWidth * s) / 2, (h - kHeight * s) / 2, kWidth * s, kHeight * s};
}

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

// Whether the renderer is OpenGL rasterised on the processor.
bool softwareOpenGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0)
    return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned kGlRenderer = 0x1F01;
  const char* name = getString ? reinterpret_cast<const char*>(getString(kGlRenderer)) : nullptr;
  return name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") ||
                  std::strstr(name, "Software Rasterizer"));
}

}  // namespace

automation::Outcome Window::open(const automation::DesktopOptions& options) {
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");   // nearest neighbour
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
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  auto makeWindow = [&] {
    window_ = SDL_CreateWindow("ZYRN", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               kWidth * scale, kHeight * scale, flags);
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);   // no vsync: the host paces
  };
  makeWindow();
  // OpenGL drawn by the processor (Mesa's llvmpipe: no GPU, a VM, Xvfb) spreads each frame over
  // every core and costs several times what SDL's own software renderer does for this small
  // picture; take that one instead, unless SDL_RENDER_DRIVER chose.
  if (renderer_ && !SDL_GetHint(SDL_HINT_RENDER_DRIVER) && softwareOpenGl(renderer_)) {
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    renderer_ = nullptr;
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    makeWindow();
  }
  if (renderer_) {
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 kWidth, kHeight);
    overlay_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 kOverlayWidth, kOverlayHeight);
    if (overlay_) SDL_SetTextureBlendMode(overlay_, SDL_BLENDMODE_BLEND);
  }
  if (!texture_ || !overlay_) {
    auto failure = automation::runtime(std::string("cannot open the window: ") + SDL_GetError());
    close();
    return failure;
  }
  SDL_SetWindowMinimumSize(window_, kWidth, kHeight);
  picture_.assign(kWidth * kHeight, 0);
  pixels_.assign(kWidth * kHeight, 0);
  overlayPixels_.assign(kOverlayWidth * kOverlayHeight, 0);
  // The device's screen starts black, not with whatever the window held.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  return {};
}

void Window::show() {
  if (!texture_) return;
  device::decodeScreen(picture_.data());
  // Widened here, by bit replication as in the PNG dumps, so the window shows exactly the
  // dumped colours and a software renderer only has to stretch, not convert, at the scaled size.
  for (int i = 0; i < kWidth * kHeight; ++i) {
    uint32_t c = picture_[i], r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    pixels_[i] = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
  }
  SDL_UpdateTexture(texture_, nullptr, pixels_.data(), kWidth * 4);
  shown_ = true;
  present();
}

void Window::redraw() {
  if (texture_) present();
}

void Window::setOverlay(bool help, bool paused) {
  if (help == help_ && paused == paused_) return;
  help_ = help;
  paused_ = paused;
  if (!overlay_) return;
  drawOverlay(overlayPixels_.data(), help_, paused_, bindings_);
  SDL_UpdateTexture(overlay_, nullptr, overlayPixels_.data(), kOverlayWidth * 4);
}

void Window::present() {
  int w = kWidth, h = kHeight;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  SDL_Rect dst = screenRect(w, h);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (shown_) SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
  // The overlay covers the device's screen exactly, so its font pixels scale with the picture's.
  if (help_ || paused_) SDL_RenderCopy(renderer_, overlay_, nullptr, &dst);
  SDL_RenderPresent(renderer_);
}

int Window::scale() const {
  int w = kWidth, h = kHeight;
  if (renderer_) SDL_GetRendererOutputSize(renderer_, &w, &h);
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
  int w = kWidth, h = kHeight, ow = 0, oh = 0;
  if (window_) SDL_GetWindowSize(window_, &w, &h);
  if (!renderer_ || SDL_GetRendererOutputSize(renderer_, &ow, &oh) != 0) ow = w, oh = h;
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
  if (overlay_) SDL_DestroyTexture(overlay_);
  if (texture_) SDL_DestroyTexture(texture_);
  overlay_ = nullptr;
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  if (sdlStarted_) SDL_Quit();
  sdlStarted_ = false;
}

}  // namespace sdlhost
