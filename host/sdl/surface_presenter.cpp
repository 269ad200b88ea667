// The surface presenter: no renderer; the host draws into the window's own surface.
//
// Choices made here:
// - The picture is scaled by the host (each device pixel an s x s block, a row widened once
//   through a table of the surface's pixel values, then copied s - 1 times), and SDL gets only
//   the rows that changed: bands of changed rows, each with the columns that changed in it.
// - A frame whose picture (and overlay, and window) did not change since the last one is not
//   drawn again; the letterbox is cleared only when the window's surface is new (a resize).
// - The overlay is blended here as a renderer blends it (overlay.h's blendOver), on the pixels it
//   covers; the rest of the picture keeps the fast path.
#include <algorithm>
#include <cstring>
#include <vector>

#include "host/common/picture.h"
#include "host/sdl/overlay.h"
#include "host/sdl/presenter.h"

namespace sdlhost {
namespace {

using picture::kHeight;
using picture::kWidth;

// Columns [x0, x1) of a picture row into a surface row, each pixel s times (s known here).
template <int S>
void widenRow(const uint16_t* src, int x0, int x1, const Uint32* table, Uint32* out) {
  for (int x = x0; x < x1; ++x, out += S) {
    Uint32 v = table[src[x]];
    for (int k = 0; k < S; ++k) out[k] = v;
  }
}

class SurfacePresenter : public Presenter {
 public:
  explicit SurfacePresenter(SDL_Window* window) : window_(window) {
    drawn_.assign(picture::kPixels, 0);
  }

  void show(const uint16_t* shown) override {
    picture_ = shown;
    present(false);
  }
  void redraw() override { present(true); }
  void setOverlay(const uint32_t* argb) override {
    overlay_ = argb;
    overlayChanged_ = true;
  }
  void windowEvent(Uint8 event) override {
    if (event == SDL_WINDOWEVENT_EXPOSED) exposed_ = true;
    if (event == SDL_WINDOWEVENT_SIZE_CHANGED) resized_ = true;
  }
  void outputSize(int* w, int* h) const override { SDL_GetWindowSizeInPixels(window_, w, h); }
  bool drawsToSurface() const override { return true; }

 private:
  SDL_Window* window_;
  const uint16_t* picture_ = nullptr;  // nullptr: none shown yet (black)
  const uint32_t* overlay_ = nullptr;
  // The picture last drawn into the window, the surface it went to, the RGB565-to-surface-pixel
  // table of that surface's format.
  std::vector<uint16_t> drawn_;
  SDL_Surface* surface_ = nullptr;
  int surfaceW_ = 0, surfaceH_ = 0;
  Uint32 tableFormat_ = 0;
  std::vector<Uint32> table_;
  bool overlayChanged_ = true, resized_ = true, exposed_ = false;

  // Brings the window's surface up to date with the picture; `force`: all of it.
  void present(bool force);
  // Draws columns [x0, x1) of rows [y0, y1) of the picture (with the overlay) into the surface.
  void drawRows(SDL_Surface* s, int y0, int y1, int x0, int x1);
};

void SurfacePresenter::drawRows(SDL_Surface* surface, int y0, int y1, int x0, int x1) {
  SDL_Rect r = screenRect(surface->w, surface->h);
  int s = r.w / kWidth;
  auto* base = static_cast<Uint8*>(surface->pixels);
  for (int y = y0; y < y1; ++y) {
    Uint8* line = base + static_cast<size_t>(r.y + y * s) * surface->pitch;
    auto* row = reinterpret_cast<Uint32*>(line) + r.x + x0 * s;
    const uint16_t* src = &picture_[y * kWidth];
    const uint32_t* ov = overlay_ ? &overlay_[y * kWidth] : nullptr;
    Uint32* out = row;
    int from = x0;  // the columns left to widen one by one (with the overlay, or a large scale)
    if (!ov && s <= 4) {
      const Uint32* t = table_.data();
      if (s == 1)
        widenRow<1>(src, x0, x1, t, row);
      else if (s == 2)
        widenRow<2>(src, x0, x1, t, row);
      else if (s == 3)
        widenRow<3>(src, x0, x1, t, row);
      else
        widenRow<4>(src, x0, x1, t, row);
      from = x1;
    }
    for (int x = from; x < x1; ++x) {
      Uint32 v = table_[src[x]];
      if (ov && (ov[x] >> 24) != 0) {
        picture::Rgb c = blendOver(ov[x], picture::widen(src[x]));
        v = SDL_MapRGB(surface->format, c.r, c.g, c.b);
      }
      for (int k = 0; k < s; ++k) *out++ = v;
    }
    for (int k = 1; k < s; ++k)
      std::memcpy(base + static_cast<size_t>(r.y + y * s + k) * surface->pitch + (r.x + x0 * s) * 4,
                  row, static_cast<size_t>(x1 - x0) * s * 4);
  }
}

void SurfacePresenter::present(bool force) {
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
      picture::Rgb w = picture::widen(static_cast<uint16_t>(c));
      table_[c] = SDL_MapRGB(surface->format, w.r, w.g, w.b);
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
  } else if (picture_) {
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
  for (int i = 0; i < n && picture_; ++i) {
    const Band& b = bands[i];
    drawRows(surface, b.y0, b.y1, b.x0, b.x1);
    for (int y = b.y0; y < b.y1; ++y)
      std::memcpy(&drawn_[y * kWidth + b.x0], &picture_[y * kWidth + b.x0],
                  (b.x1 - b.x0) * sizeof(uint16_t));
    rects[i] = SDL_Rect{r.x + b.x0 * s, r.y + b.y0 * s, (b.x1 - b.x0) * s, (b.y1 - b.y0) * s};
  }
  if (force || exposed_)
    SDL_UpdateWindowSurface(window_);
  else if (n && picture_)
    SDL_UpdateWindowSurfaceRects(window_, rects, n);
  exposed_ = false;
}

}  // namespace

std::unique_ptr<Presenter> makeSurfacePresenter(SDL_Window* window) {
  SDL_Surface* s = SDL_GetWindowSurface(window);
  if (!s) return nullptr;
  if (s->format->BytesPerPixel != 4) {
    SDL_SetError("the window's surface is not 32-bit");
    return nullptr;
  }
  return std::make_unique<SurfacePresenter>(window);
}

}  // namespace sdlhost
