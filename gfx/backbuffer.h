// The back buffer's layout, the draw target, the filled-shape primitives and the additive blend.
// Primitives do not clip (except the fixed-point lines): callers keep pixels inside the buffer.
#pragma once
#include <cstdint>

typedef uint16_t Rgb565;
constexpr int kScreenW = 240;
constexpr int kScreenH = 320;
constexpr int kScreenPixels = kScreenW * kScreenH;
constexpr int kScreenBytes = kScreenPixels * 2;

extern Rgb565* backBuffer;  // allocated at start-up

Rgb565* drawTarget();
void setDrawTarget(Rgb565* target);  // start-up only, and the ...Into operations

void hLine(int x, int y, int length, int colour);
void fillRect(int x0, int y0, int x1, int y1, int colour);
void rectOutline(int x0, int y0, int x1, int y1, int colour);

// Nothing in the game calls the rest of the primitives: they complete the library.
void vLine(int x, int y, int length, int colour);
void plot(int x, int y, int colour);
void rectOutlineInto(int x0, int y0, int x1, int y1, int colour, Rgb565* buffer);
void fillRectInto(int x0, int y0, int x1, int y1, int colour, Rgb565* buffer);
void clearTarget(int value);
void plotAdd(int x, int y, int colour);
void hLineAdd(int x, int y, int length, int colour);
void vLineAdd(int x, int y, int length, int colour);
void rectOutlineAdd(int x0, int y0, int x1, int y1, int colour);
void fillRectAdd(int x0, int y0, int x1, int y1, int colour);
void lineFixed(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int colour);
void lineFixedXor(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int colour);
void lineFixedBlend(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int colour);
void plot2Xor(int x, int y, int value);
int read2(int x, int y);
void hLine2Xor(int x, int y, int length, int value);
void vLine2Xor(int x, int y, int length, int value);
void rectOutline2Xor(int x0, int y0, int x1, int y1, int value);
void fillRect2Xor(int x0, int y0, int x1, int y1, int value);

// The saturating additive blend: both colours halved channel by channel (each channel's lowest
// bit dropped), added, any channel past its half maximum set to it, and doubled. Kept: the
// result's lowest bit of every channel is 0, so the brightest result is 0xF7DE, not white.
// Inline: it runs once per blended pixel of sprites and particles.
inline Rgb565 blendAdd(Rgb565 a, Rgb565 b) {
  uint32_t sum = ((a >> 1) & 0x7BEFu) + ((b >> 1) & 0x7BEFu);
  if (sum & 0x8410u) {
    if (sum & 0x8000u) sum = (sum & ~0xF800u) | (15u << 11);
    if (sum & 0x0400u) sum = (sum & ~0x07E0u) | (31u << 5);
    if (sum & 0x0010u) sum = (sum & ~0x001Fu) | 15u;
  }
  return static_cast<Rgb565>((sum << 1) & 0xFFFF);
}
