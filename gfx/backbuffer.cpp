// The draw target, the filled-shape primitives, the saturating blends and the fixed-point lines.
#include "gfx/backbuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

Rgb565* backBuffer = nullptr;

namespace {
Rgb565* target = nullptr;

inline Rgb565 low16(int colour) { return static_cast<Rgb565>(colour & 0xFFFF); }

// Draws each shape through a per-pixel operation, so the store, add and 2-bit forms share it.
template <typename Plot>
void hRun(int x, int y, int length, Plot plotPixel) {
  for (int i = 0; i <= length; ++i) plotPixel(x + i, y);
}
template <typename Plot>
void vRun(int x, int y, int length, Plot plotPixel) {
  for (int i = 0; i <= length; ++i) plotPixel(x, y + i);
}
template <typename Plot>
void outline(int x0, int y0, int x1, int y1, Plot plotPixel) {
  hRun(x0, y0, x1 - x0, plotPixel);
  vRun(x0, y0, y1 - y0, plotPixel);
  hRun(x0, y1, x1 - x0, plotPixel);
  vRun(x1, y0, y1 - y0, plotPixel);
}
template <typename Plot>
void fill(int x0, int y0, int x1, int y1, Plot plotPixel) {
  for (int y = y0; y < y1; ++y) hRun(x0, y, x1 - x0, plotPixel);
}

// Kept: one linear run of the buffer, so a run past x = 239 goes on at the start of the next row.
inline Rgb565& at(int x, int y) { return target[y * kScreenW + x]; }

inline Rgb565 addSaturate(Rgb565 a, Rgb565 b) {
  uint32_t r = (a & 0xF800u) + (b & 0xF800u);
  uint32_t g = (a & 0x07E0u) + (b & 0x07E0u);
  uint32_t bl = (a & 0x001Fu) + (b & 0x001Fu);
  if (r > 0xF800u) r = 0xF800u;
  if (g > 0x07E0u) g = 0x07E0u;
  if (bl > 0x001Fu) bl = 0x001Fu;
  return static_cast<Rgb565>(r | g | bl);
}

// The fixed-point line, stepping as stated and clipped to the buffer by whole steps.
template <typename Plot>
void line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Plot plotPixel) {
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  // Mended: differences in 64 bits; two far-apart 32-bit end points overflowed.
  int64_t dx = static_cast<int64_t>(x1) - x0;
  int64_t dy = static_cast<int64_t>(y1) - y0;
  int64_t n = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy) >> 10;
  int64_t sx = n > 0 ? dx / n : 0;
  int64_t sy = n > 0 ? dy / n : 0;
  // Every point is checked against the buffer before it is written: points outside are dropped
  // wherever they fall (start, end, or both), so no pixel outside the buffer is ever touched.
  for (int64_t k = 0; k <= n; ++k) {
    int64_t x = x0 + k * sx;
    int64_t y = y0 + k * sy;
    int64_t px = x >> 10;
    int64_t py = y >> 10;
    if (px < 0 || px >= kScreenW || py < 0 || py >= kScreenH) continue;
    plotPixel(static_cast<int>(px), static_cast<int>(py));
  }
}

// Packed 2-bit pixels: index i = y * 240 + x in element i / 4, bits s + 1 and s, s = 6 - 2 (i % 4).
inline void xor2(int x, int y, int value) {
  int i = y * kScreenW + x;
  int s = 6 - 2 * (i % 4);
  target[i / 4] = static_cast<Rgb565>(target[i / 4] ^ ((value << s) & 0xFFFF));
}
}  // namespace

Rgb565* drawTarget() { return target; }
void setDrawTarget(Rgb565* t) { target = t; }

void plot(int x, int y, int colour) { at(x, y) = low16(colour); }

void hLine(int x, int y, int length, int colour) {
  if (length < 0) return;
  Rgb565* p = &at(x, y);
  Rgb565 c = low16(colour);
  for (int i = 0; i <= length; ++i) p[i] = c;
}

void vLine(int x, int y, int length, int colour) {
  vRun(x, y, length, [&](int px, int py) { at(px, py) = low16(colour); });
}

void fillRect(int x0, int y0, int x1, int y1, int colour) {
  for (int y = y0; y < y1; ++y) hLine(x0, y, x1 - x0, colour);
}

void rectOutline(int x0, int y0, int x1, int y1, int colour) {
  outline(x0, y0, x1, y1, [&](int px, int py) { at(px, py) = low16(colour); });
}

void rectOutlineInto(int x0, int y0, int x1, int y1, int colour, Rgb565* buffer) {
  Rgb565* saved = target;
  target = buffer;
  rectOutline(x0, y0, x1, y1, colour);
  target = saved;
}

void fillRectInto(int x0, int y0, int x1, int y1, int colour, Rgb565* buffer) {
  Rgb565* saved = target;
  target = buffer;
  fillRect(x0, y0, x1, y1, colour);
  target = saved;
}

void clearTarget(int value) { std::memset(target, value & 0xFF, kScreenBytes); }

void plotAdd(int x, int y, int colour) { at(x, y) = addSaturate(at(x, y), low16(colour)); }

void hLineAdd(int x, int y, int length, int colour) {
  hRun(x, y, length, [&](int px, int py) { plotAdd(px, py, colour); });
}
void vLineAdd(int x, int y, int length, int colour) {
  vRun(x, y, length, [&](int px, int py) { plotAdd(px, py, colour); });
}
void rectOutlineAdd(int x0, int y0, int x1, int y1, int colour) {
  outline(x0, y0, x1, y1, [&](int px, int py) { plotAdd(px, py, colour); });
}
void fillRectAdd(int x0, int y0, int x1, int y1, int colour) {
  fill(x0, y0, x1, y1, [&](int px, int py) { plotAdd(px, py, colour); });
}

void lineFixed(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int colour) {
  line(x0, y0, x1, y1, [&](int px, int py) { at(px, py) = low16(colour); });
}
void lineFixedXor(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int colour) {
  line(x0, y0, x1, y1,
       [&](int px, int py) { at(px, py) = static_cast<Rgb565>(at(px, py) ^ low16(colour)); });
}
void lineFixedBlend(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int colour) {
  line(x0, y0, x1, y1, [&](int px, int py) { at(px, py) = blendAdd(at(px, py), low16(colour)); });
}

void plot2Xor(int x, int y, int value) { xor2(x, y, value); }

int read2(int x, int y) {
  int i = y * kScreenW + x;
  int s = 6 - 2 * (i % 4);
  return (target[i / 4] >> s) & 3;
}

void hLine2Xor(int x, int y, int length, int value) {
  hRun(x, y, length, [&](int px, int py) { xor2(px, py, value); });
}
void vLine2Xor(int x, int y, int length, int value) {
  vRun(x, y, length, [&](int px, int py) { xor2(px, py, value); });
}
void rectOutline2Xor(int x0, int y0, int x1, int y1, int value) {
  outline(x0, y0, x1, y1, [&](int px, int py) { xor2(px, py, value); });
}
void fillRect2Xor(int x0, int y0, int x1, int y1, int value) {
  fill(x0, y0, x1, y1, [&](int px, int py) { xor2(px, py, value); });
}
