// Presentation: the H3800's screen memory, the 16-bit display, the 4-bit grey display.
#include "shell/present.h"

#include <cstddef>
#include <cstring>

#include "gfx/backbuffer.h"
#include "gfx/font.h"
#include "platform/gx.h"
#include "platform/screenmem.h"
#include "shell/shell.h"

namespace {

// The H3800 screen memory is landscape: pixel (x, y) goes to row 239 - x, column y, that is to
// 0xAC0755A0 + 2y - 640x. Each next pixel of a source row lies one screen row (640 bytes) lower.
// Kept: the notice is drawn into the draw target itself at every frame, so it shows in the
// corner of every picture on that device and stays in the back buffer.
void presentH3800() {
  drawText("ipaq 3800 detected", 2, 2, 0xFFFF);
  const Rgb565* src = drawTarget();
  unsigned char* origin = h3800ScreenAddress(0xAC0755A0u);
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 240; ++x) {
      unsigned char* p = origin + 2 * y - 640 * x;
      Rgb565 v = src[y * 240 + x];
      std::memcpy(p, &v, 2);
    }
}

void present16() {
  unsigned char* p = static_cast<unsigned char*>(GXBeginDraw());
  if (!p) return;
  const Rgb565* src = drawTarget();
  if (displayInfo.xPitch == 2 && displayInfo.yPitch == 480) {
    std::memcpy(p, src, kScreenBytes);
  } else if (displayInfo.xPitch == 2) {
    // Kept: contiguous rows land a fixed 512 bytes apart whatever the reported row spacing (a
    // display with rows shorter than 512 bytes would be overrun; no device profile has one).
    for (int y = 0; y < 320; ++y) std::memcpy(p + y * 512, src + y * 240, 480);
  } else {
    int xp = displayInfo.xPitch & ~1;
    int yp = displayInfo.yPitch & ~1;
    for (int y = 0; y < 320; ++y)
      for (int x = 0; x < 240; ++x) {
        Rgb565 v = src[y * 240 + x];
        std::memcpy(p + static_cast<std::ptrdiff_t>(y) * yp + static_cast<std::ptrdiff_t>(x) * xp,
                    &v, 2);
      }
  }
  GXEndDraw();
}

inline int grey(Rgb565 c) { return ((c >> 11) + ((c >> 5) & 63) + (c & 31)) >> 3; }

// 240 rows of 160 bytes: row r is source column r from the bottom up, two pixels a byte, the
// lower one (greater y) in the high four bits.
void presentGrey4() {
  unsigned char* p = static_cast<unsigned char*>(GXBeginDraw());
  if (!p) return;
  const Rgb565* src = drawTarget();
  for (int r = 0; r < 240; ++r)
    for (int j = 0; j < 160; ++j) {
      int a = grey(src[(319 - 2 * j) * 240 + r]);
      int b = grey(src[(318 - 2 * j) * 240 + r]);
      p[160 * r + j] = static_cast<unsigned char>(a * 16 + b);
    }
  GXEndDraw();
}

}  // namespace

void presentFrame() {
  if (isH3800)
    presentH3800();
  else if (displayInfo.bitsPerPixel == 16)
    present16();
  else if (displayInfo.bitsPerPixel == 4)
    presentGrey4();
}
