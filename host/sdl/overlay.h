// What the host draws over the device's picture: the key help (F1) and the pause marker. Drawn
// into the host's own 240x320 ARGB picture, laid over the device's screen at the window's scale;
// never into the device's memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sdlhost {

constexpr int kOverlayWidth = 240, kOverlayHeight = 320;

// One device control and the desktop keys and pad parts bound to it, as the help shows them.
struct Binding {
  std::string control;
  std::string keys;
};
// The default keys, shown until the host gives the ones in use (--keys, pads).
std::vector<Binding> defaultBindings();

// Clears `argb` (240x320, 0xAARRGGBB) to transparent and draws what is asked on it; the help lists
// `bindings`.
void drawOverlay(uint32_t* argb, bool help, bool paused, const std::vector<Binding>& bindings);
// Text in the host's 5x7 font, each font pixel a `size` x `size` block; returns the width drawn.
int drawText(uint32_t* argb, int x, int y, const char* text, uint32_t colour, int size = 1);

}  // namespace sdlhost
