// How the device's picture reaches the window: one of two presenters behind one interface, chosen
// once, when the window opens, by openPresentation.
//   - RendererPresenter (renderer_presenter.cpp): an SDL renderer (a GPU) stretches a 32-bit
//     texture of the picture and blends the overlay's texture over it.
//   - SurfacePresenter (surface_presenter.cpp): no renderer; the host scales the picture itself
//     into the window's own surface and hands SDL only the bands of rows that changed.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <memory>

namespace sdlhost {

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Draws a new picture (240x320 RGB565; it stays valid until the next show) with the overlay.
  virtual void show(const uint16_t* picture) = 0;
  // Draws again the picture last shown (black before the first) with the overlay as it is now,
  // and the letterbox.
  virtual void redraw() = 0;
  // The overlay to draw over the picture from now on (240x320 ARGB, valid while the presenter
  // lives; its pixels are read again at each call); nullptr: none.
  virtual void setOverlay(const uint32_t* argb) = 0;
  // A window event SDL reported for the window (SDL_WINDOWEVENT_EXPOSED, _SIZE_CHANGED, ...);
  // called from SDL's event watch.
  virtual void windowEvent(Uint8 event) { (void)event; }
  // The size of what is drawn into, in pixels (larger than the window's under HiDPI).
  virtual void outputSize(int* w, int* h) const = 0;
  // Whether the picture goes straight to the window's surface (no renderer, no OpenGL).
  virtual bool drawsToSurface() const = 0;
};

// The two presenters, on a window already made; nullptr (SDL_GetError says why) when they cannot
// start on it.
std::unique_ptr<Presenter> makeRendererPresenter(SDL_Window* window);
std::unique_ptr<Presenter> makeSurfacePresenter(SDL_Window* window);

// The window (w x h at `flags`) and its presenter, the one place that chooses between the two; on
// failure nullptr and no window (SDL_GetError says why). The window may be made twice: a renderer
// found to be OpenGL drawn by the processor is given up with its window.
std::unique_ptr<Presenter> openPresentation(int w, int h, Uint32 flags, SDL_Window** window);

// The device screen's place in an output of w x h pixels: the largest whole scale at which it
// fits (at least 1), centred; the rest is the black letterbox. (window.cpp)
int fitScale(int w, int h);
SDL_Rect screenRect(int w, int h);

}  // namespace sdlhost
