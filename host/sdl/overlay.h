// What the host draws over the device's picture: the key help (F1) and the pause marker. Drawn
// into the host's own 240x320 ARGB picture, laid over the device's screen at the window's scale;
// never into the device's memory.
#pragma once
#include <cstdint>

namespace sdlhost {

constexpr int kOverlayWidth = 240, kOverlayHeight = 320;

// One device control and the desktop keys bound to it.
struct Binding {
  const char* control;
  const char* keys;
};
// The default bindings, shown by the key help (until the bindings come from the input's table).
extern const Binding kDefaultBindings[];
extern const int kDefaultBindingCount;

// Clears `argb` (240x320, 0xAARRGGBB) to transparent and draws what is asked on it.
void drawOverlay(uint32_t* argb, bool help, bool paused);
// Text in the host's 5x7 font, each font pixel a `size` x `size` block; returns the width drawn.
int drawText(uint32_t* argb, int x, int y, const char* text, uint32_t colour, int size = 1);

}  // namespace sdlhost
