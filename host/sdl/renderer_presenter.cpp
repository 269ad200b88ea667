// The renderer presenter: an SDL renderer (a GPU) draws the picture and the overlay.
//
// Choices made here:
// - The picture goes into a 32-bit texture, widened by us by bit replication (as in the PNG
//   dumps), so the window shows exactly the dumped colours and the renderer only has to stretch,
//   not convert, at the scaled size: a 16-bit texture made the software renderer convert every
//   pixel at the scaled size.
// - No vsync: the host paces.
// - The overlay is a texture of its own that covers the device's screen exactly, blended by the
//   renderer, so its font pixels scale with the picture's.
#include <vector>

#include "host/common/picture.h"
#include "host/sdl/presenter.h"

namespace sdlhost {
namespace {

using picture::kHeight;
using picture::kWidth;

class RendererPresenter : public Presenter {
 public:
  explicit RendererPresenter(SDL_Renderer* renderer) : renderer_(renderer) {}
  ~RendererPresenter() override {
    if (overlay_) SDL_DestroyTexture(overlay_);
    if (texture_) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
  }
  bool start() {
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 kWidth, kHeight);
    overlay_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 kWidth, kHeight);
    if (overlay_) SDL_SetTextureBlendMode(overlay_, SDL_BLENDMODE_BLEND);
    pixels_.assign(picture::kPixels, 0);
    return texture_ && overlay_;
  }

  void show(const uint16_t* shown) override {
    for (int i = 0; i < picture::kPixels; ++i) {
      picture::Rgb c = picture::widen(shown[i]);
      pixels_[i] = Uint32{c.r} << 16 | Uint32{c.g} << 8 | c.b;
    }
    SDL_UpdateTexture(texture_, nullptr, pixels_.data(), kWidth * 4);
    shown_ = true;
    redraw();
  }

  void redraw() override {
    int w = kWidth, h = kHeight;
    outputSize(&w, &h);
    SDL_Rect dst = screenRect(w, h);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (shown_) SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    if (over_) SDL_RenderCopy(renderer_, overlay_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
  }

  void setOverlay(const uint32_t* argb) override {
    over_ = argb != nullptr;
    if (argb) SDL_UpdateTexture(overlay_, nullptr, argb, kWidth * 4);
  }

  void outputSize(int* w, int* h) const override {
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(renderer_, &ow, &oh) == 0) *w = ow, *h = oh;
  }

  bool drawsToSurface() const override { return false; }

 private:
  SDL_Renderer* renderer_;
  SDL_Texture* texture_ = nullptr;
  SDL_Texture* overlay_ = nullptr;
  std::vector<Uint32> pixels_;
  bool shown_ = false, over_ = false;
};

}  // namespace

std::unique_ptr<Presenter> makeRendererPresenter(SDL_Window* window) {
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (!renderer) return nullptr;
  auto p = std::make_unique<RendererPresenter>(renderer);
  if (!p->start()) return nullptr;
  return p;
}

}  // namespace sdlhost
