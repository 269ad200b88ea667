// The desktop's window.
//
// Choices made here:
// - Window resizes keep the largest integer scale that fits (at least 1), letterboxed in black.
// - Where OpenGL would be drawn by the processor (no GPU: a VM, Xvfb, LIBGL_ALWAYS_SOFTWARE) the
//   host makes no renderer at all: it scales the picture itself into the window's own surface
//   (each device pixel an s x s block, a row widened once then copied s - 1 times) and hands
//   SDL only the rows that changed. The choice is made before any renderer exists, so no OpenGL
//   context (its threads, its tens of megabytes) is started to be thrown away. SDL_RENDER_DRIVER
//   still wins: "software" is this surface path (the same pixels), any other a renderer.
// - A frame whose picture (and overlay, and window) did not change since the last one is not
//   drawn again; the letterbox is cleared only when the window's surface is new (a resize).
// - The renderer path (a GPU) gets a 32-bit texture, widened by us by bit replication (as in the
//   PNG dumps): a 16-bit texture made the software renderer convert every pixel at the scaled
//   size.
#include "host/sdl/window.h"
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// RGB565 widened to 8 bits a channel by bit replication, as the PNG dumps store it.
inline void widen(uint16_t c, Uint8* r, Uint8* g, Uint8* b) {
  unsigned r5 = (c >> 11) & 31, g6 = (c >> 5) & 63, b5 = c & 31;
  *r = static_cast<Uint8>(r5 << 3 | r5 >> 2);
  *g = static_cast<Uint8>(g6 << 2 | g6 >> 4);
  *b = static_cast<Uint8>(b5 << 3 | b5 >> 2);
}

// Whether SDL's OpenGL would be drawn by the processor here, told without starting it: asked for
// (LIBGL_ALWAYS_SOFTWARE), a windowless driver, or no GPU device to draw with (Mesa draws on a
// GPU through a DRI render node, NVIDIA's own driver through /dev/nvidia*). A GPU device that is
// there but unused (Xvfb on a machine with a GPU) is caught after the renderer is made.
bool processorDrawnGl() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced && forced[0] && std::strcmp(forced, "0") != 0 && strcasecmp(forced, "false") != 0)
    return true;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0))
    return true;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/dev/dri", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().rfind("renderD", 0) == 0) return false;
  return !std::filesystem::exists("/dev/nvidia0", ec);
}

// Columns [x0, x1) of a picture row into a surface row, each pixel s times (s known here).
template <int S>
void widenRow(const uint16_t* src, int x0, int x1, const Uint32* table, Uint32* out) {
  for (int x = x0; x < x1; ++x, out += S) {
    Uint32 v = table[src[x]];
    for (int k = 0; k < S; ++k) out[k] = v;
  }
}

uint64_t monotonicMicros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000 + static_cast<uint64_t>(t.tv_nsec) / 1000;
}

}  // namespace

int Window::watch(void* self, SDL_Event* ev) {
  auto* w = static_cast<Window*>(self);
  if (ev->type == SDL_WINDOWEVENT && w->window_ &&
      ev->window.windowID == SDL_GetWindowID(w->window_)) {
    if (ev->window.event == SDL_WINDOWEVENT_EXPOSED) w->exposed_ = true;
    if (ev->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) w->resized_ = true;
  }
  // When the host received a key: with the recording's frame of each key, the input latency.
  if (ev->type == SDL_KEYDOWN && !ev->key.repeat && w->frameTimes_)
    std::fprintf(w->frameTimes_, "key %llu %d\n",
                 static_cast<unsigned long long>(monotonicMicros()),
                 static_cast<int>(ev->key.keysym.scancode));
  return 0;
}

bool Window::openWindow(int scale, Uint32 flags, bool surface) {
  window_ = SDL_CreateWindow("ZYRN", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             kWidth * scale, kHeight * scale, flags);
  if (!window_) return false;
  if (surface) return true;
  renderer_ = SDL_CreateRenderer(window_, -1, 0);  // no vsync: the host paces
  return renderer_ != nullptr;
}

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
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                 (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  const char* renderAsked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  bool chosen = renderAsked && renderAsked[0];
  bool surface = chosen ? strcasecmp(renderAsked, "software") == 0 : processorDrawnGl();
  bool made = openWindow(scale, flags, surface);
  // OpenGL drawn by the processor all the same (Xvfb on a machine with a GPU): it spreads each
  // frame over every core and costs several times the surface path; take that one instead.
  if (made && renderer_ && !chosen && softwareOpenGl(renderer_)) {
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    renderer_ = nullptr;
    surface = true;
    made = openWindow(scale, flags, true);
  }
  if (made && renderer_) {
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 kWidth, kHeight);
    overlay_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 kOverlayWidth, kOverlayHeight);
    if (overlay_) SDL_SetTextureBlendMode(overlay_, SDL_BLENDMODE_BLEND);
    made = texture_ && overlay_;
  }
  if (made && !renderer_) {
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    made = s && s->format->BytesPerPixel == 4;
    if (s && !made) SDL_SetError("the window's surface is not 32-bit");
  }
  if (!made) {
    auto failure = automation::runtime(std::string("cannot open the window: ") + SDL_GetError());
    close();
    return failure;
  }
  if (!options.frameTimes.empty()) {
    frameTimes_ = std::fopen(options.frameTimes.c_str(), "w");
    if (!frameTimes_) {
      close();
      return automation::usage("--frame-times: cannot create '" + options.frameTimes + "'");
    }
    std::fprintf(frameTimes_,
                 "# frame N MICROSECONDS (CLOCK_MONOTONIC) per presented frame; key MICROSECONDS "
                 "SCANCODE per key received\n");
  }
  SDL_AddEventWatch(&Window::watch, this);
  SDL_SetWindowMinimumSize(window_, kWidth, kHeight);
  picture_.assign(kWidth * kHeight, 0);
  pixels_.assign(kWidth * kHeight, 0);
  overlayPixels_.assign(kOverlayWidth * kOverlayHeight, 0);
  drawn_.assign(kWidth * kHeight, 0);
  // The device's screen starts black, not with whatever the window held.
  if (renderer_) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
  } else {
    presentSurface(true);
  }
  return {};
}

void Window::noteFrame() {
  ++shows_;
  if (frameTimes_) {
    std::fprintf(frameTimes_, "frame %llu %llu\n", static_cast<unsigned long long>(shows_),
                 static_cast<unsigned long long>(monotonicMicros()));
    std::fflush(frameTimes_);
  }
}

void Window::drawRows(SDL_Surface* surface, int y0, int y1, int x0, int x1) {
  SDL_Rect r = screenRect(surface->w, surface->h);
  int s = r.w / kWidth;
  bool over = help_ || paused_ || !layer_.empty();
  auto* base = static_cast<Uint8*>(surface->pixels);
  for (int y = y0; y < y1; ++y) {
    Uint8* line = base + static_cast<size_t>(r.y + y * s) * surface->pitch;
    auto* row = reinterpret_cast<Uint32*>(line) + r.x + x0 * s;
    const uint16_t* src = &picture_[y * kWidth];
    const uint32_t* ov = &overlayPixels_[y * kWidth];
    Uint32* out = row;
    int from = x0;  // the columns left to widen one by one (with the overlay, or a large scale)
    if (!over && s <= 4) {
      const Uint32* t = table_.data();
      if (s == 1) widenRow<1>(src, x0, x1, t, row);
      else if (s == 2) widenRow<2>(src, x0, x1, t, row);
      else if (s == 3) widenRow<3>(src, x0, x1, t, row);
      else widenRow<4>(src, x0, x1, t, row);
      from = x1;
    }
    for (int x = from; x < x1; ++x) {
      Uint32 v = table_[src[x]];
      if (over && (ov[x] >> 24) != 0) {
        // The overlay's alpha over the widened picture, as the renderer blends it.
        unsigned a = ov[x] >> 24;
        Uint8 pr, pg, pb;
        widen(src[x], &pr, &pg, &pb);
        auto mix = [a](unsigned o, unsigned p) {
          return static_cast<Uint8>((o * a + p * (255 - a) + 127) / 255);
        };
        v = SDL_MapRGB(surface->format, mix((ov[x] >> 16) & 255, pr), mix((ov[x] >> 8) & 255, pg),
                       mix(ov[x] & 255, pb));
      }
      for (int k = 0; k < s; ++k) *out++ = v;
    }
    for (int k = 1; k < s; ++k)
      std::memcpy(base + static_cast<size_t>(r.y + y * s + k) * surface->pitch + (r.x + x0 * s) * 4,
                  row, static_cast<size_t>(x1 - x0) * s * 4);
  }
}

void Window::presentSurface(bool force) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface || surface->format->BytesPerPixel != 4) return;
  if (surface != surface_ || surface->w != surfaceW_ || surface->h != surfaceH_ || resized_) {
    surface_ = surface;
    surfaceW_ = surface->w;
    surfaceH_ = surface->h;
    resized_ = false;
    force = true;
    // The letterbox: black, once per surface.
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  }
  if (tableFormat_ != surface->format->format || table_.empty()) {
    table_.resize(65536);
    for (unsigned c = 0; c < 65536; ++c) {
      Uint8 r, g, b;
      widen(static_cast<uint16_t>(c), &r, &g, &b);
      table_[c] = SDL_MapRGB(surface->format, r, g, b);
    }
    tableFormat_ = surface->format->format;
    force = true;
  }
  if (overlayChanged_) force = true;
  overlayChanged_ = false;
  SDL_Rect r = screenRect(surface->w, surface->h);
  int s = r.w / kWidth;
  // The parts that changed since the last frame drawn: bands of changed rows (apart by more
  // than kGap unchanged rows), each with the columns that changed in it.
  constexpr int kGap = 8, kMaxBands = 16;
  struct Band {
    int y0, y1, x0, x1;
  } bands[kMaxBands];
  int n = 0;
  if (force) {
    bands[n++] = {0, kHeight, 0, kWidth};
  } else {
    for (int y = 0; y < kHeight; ++y) {
      const uint16_t* a = &picture_[y * kWidth];
      const uint16_t* d = &drawn_[y * kWidth];
      if (std::memcmp(a, d, kWidth * sizeof(uint16_t)) == 0) continue;
      int x0 = 0, x1 = kWidth;
      while (a[x0] == d[x0]) ++x0;
      while (a[x1 - 1] == d[x1 - 1]) --x1;
      Band* last = n ? &bands[n - 1] : nullptr;
      if (last && (y - last->y1 < kGap || n == kMaxBands)) {
        last->y1 = y + 1;
        last->x0 = std::min(last->x0, x0);
        last->x1 = std::max(last->x1, x1);
      } else {
        bands[n++] = {y, y + 1, x0, x1};
      }
    }
  }
  SDL_Rect rects[kMaxBands];
  for (int i = 0; i < n && shown_; ++i) {
    const Band& b = bands[i];
    drawRows(surface, b.y0, b.y1, b.x0, b.x1);
    for (int y = b.y0; y < b.y1; ++y)
      std::memcpy(&drawn_[y * kWidth + b.x0], &picture_[y * kWidth + b.x0],
                  (b.x1 - b.x0) * sizeof(uint16_t));
    rects[i] = SDL_Rect{r.x + b.x0 * s, r.y + b.y0 * s, (b.x1 - b.x0) * s, (b.y1 - b.y0) * s};
  }
  if (force || exposed_)
    SDL_UpdateWindowSurface(window_);
  else if (n && shown_)
    SDL_UpdateWindowSurfaceRects(window_, rects, n);
  exposed_ = false;
}

void Window::show(const uint16_t* picture) {
  if (!window_) return;
  std::copy(picture, picture + kWidth * kHeight, picture_.begin());
  showPicture();
}

void Window::show() {
  if (!window_) return;
  device::decodeScreen(picture_.data());
  showPicture();
}

void Window::showPicture() {
  if (!renderer_) {
    shown_ = true;
    presentSurface(false);
    noteFrame();
    return;
  }
  // Widened here, by bit replication as in the PNG dumps, so the window shows exactly the
  // dumped colours and the renderer only has to stretch, not convert, at the scaled size.
  for (int i = 0; i < kWidth * kHeight; ++i) {
    Uint8 r, g, b;
    widen(picture_[i], &r, &g, &b);
    pixels_[i] = Uint32{r} << 16 | Uint32{g} << 8 | b;
  }
  SDL_UpdateTexture(texture_, nullptr, pixels_.data(), kWidth * 4);
  shown_ = true;
  present();
  noteFrame();
}

void Window::redraw() {
  if (renderer_) present();
  else if (window_) presentSurface(true);
}

void Window::setOverlay(bool help, bool paused) {
  if (help == help_ && paused == paused_) return;
  help_ = help;
  paused_ = paused;
  overlayChanged_ = true;
  drawLayers();
}

void Window::setLayer(std::vector<uint32_t> argb) {
  layer_ = std::move(argb);
  overlayChanged_ = true;
  drawLayers();
}

void Window::drawLayers() {
  if (!window_) return;
  drawOverlay(overlayPixels_.data(), help_, paused_, bindings_);
  // The host's layer goes under the help and the marker.
  if (layer_.size() == overlayPixels_.size())
    for (size_t i = 0; i < layer_.size(); ++i)
      if ((overlayPixels_[i] >> 24) == 0) overlayPixels_[i] = layer_[i];
  if (overlay_) SDL_UpdateTexture(overlay_, nullptr, overlayPixels_.data(), kOverlayWidth * 4);
}

void Window::present() {
  int w = kWidth, h = kHeight;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  SDL_Rect dst = screenRect(w, h);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (shown_) SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
  // The overlay covers the device's screen exactly, so its font pixels scale with the picture's.
  if (help_ || paused_ || !layer_.empty()) SDL_RenderCopy(renderer_, overlay_, nullptr, &dst);
  SDL_RenderPresent(renderer_);
}

int Window::scale() const {
  int w = kWidth, h = kHeight;
  if (renderer_) SDL_GetRendererOutputSize(renderer_, &w, &h);
  else if (window_) SDL_GetWindowSizeInPixels(window_, &w, &h);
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
  if (renderer_) {
    if (SDL_GetRendererOutputSize(renderer_, &ow, &oh) != 0) ow = w, oh = h;
  } else if (window_) {
    SDL_GetWindowSizeInPixels(window_, &ow, &oh);
  } else {
    ow = w, oh = h;
  }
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
  if (window_ || frameTimes_) SDL_DelEventWatch(&Window::watch, this);
  if (frameTimes_) std::fclose(frameTimes_);
  frameTimes_ = nullptr;
  surface_ = nullptr;
  table_.clear();
  tableFormat_ = 0;
  resized_ = overlayChanged_ = true;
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
