// Sprites: placed views of someone else's 16-bit image drawn into SpriteDest with 0 as the
// transparent value, clipped to columns 0-238 and rows 0-318, in one of the pixel modes.
#include "gfx/sprite.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "gfx/backbuffer.h"
#include "platform/crt.h"

Rgb565* SpriteDest = nullptr;
Rgb565* SpriteBlendSource = nullptr;

namespace {

// Kept: sprites stop one short of the buffer's edges; column 239 and row 319 are never written.
constexpr int kSpriteRight = 239;
constexpr int kSpriteBottom = 319;

enum class Mode { Plain, BlendWithSource, Additive, Silhouette, GreenOnly };

// Precedence, whatever else is set: blend with source, additive, silhouette, green only, copy.
Mode modeOf(uint32_t flags) {
  if (flags & SpriteBlendWithSource) return Mode::BlendWithSource;
  if (flags & SpriteAdditive) return Mode::Additive;
  if (flags & SpriteSilhouette) return Mode::Silhouette;
  if (flags & SpriteGreenOnly) return Mode::GreenOnly;
  return Mode::Plain;
}

// The visible part of one sprite on screen: screen columns [left, right) and rows [top,
// bottom); image column of the row pointer's first pixel, `firstColumn`.
struct Clip {
  int left, right, top, bottom;
  int firstColumn;
  const Rgb565* start;  // image pixel at (firstColumn, top - y)
};

template <Mode M, bool Mirrored>
void drawRows(const Sprite& s, const Clip& c) {
  const int visible = c.right - c.left;
  const Rgb565* row = c.start;
  for (int screenRow = c.top; screenRow < c.bottom; ++screenRow, row += s.pitch) {
    const int imageRow = screenRow - s.y;
    // Leading pixels of the visible part known to be transparent. rowSkip counts from the
    // image's own column 0, and the visible part starts at image column firstColumn: for a
    // plain sprite cut at the left that is rowSkip + x - left. Mended: for a mirrored sprite cut
    // at the right it is rowSkip less the cut, so no opaque pixel that falls on screen is lost.
    int start = s.rowSkip[imageRow] - c.firstColumn;
    if (start < 0) start = 0;
    Rgb565* dest = SpriteDest + static_cast<ptrdiff_t>(screenRow) * kScreenW;
    const Rgb565* source = nullptr;
    if constexpr (M == Mode::BlendWithSource)
      source = SpriteBlendSource + static_cast<ptrdiff_t>(screenRow) * kScreenW;
    if constexpr (M == Mode::Plain || M == Mode::GreenOnly) {
      // Branch-free, so the compiler can take the row eight or sixteen pixels at a time: a
      // transparent pixel stores the destination's own value back, which leaves it as it was.
      // (It still reads the image pixel before any store that follows it in the row, whatever
      // the two buffers share: the vectoriser checks that.)
      for (int t = start; t < visible; ++t) {
        const Rgb565 p = row[t];
        Rgb565& to = dest[Mirrored ? c.right - 1 - t : c.left + t];
        if constexpr (M == Mode::Plain) to = p ? p : to;
        if constexpr (M == Mode::GreenOnly) to = p ? static_cast<Rgb565>(p & 0x07E0) : to;
      }
      continue;
    }
    for (int t = start; t < visible; ++t) {
      const Rgb565 p = row[t];
      if (!p) continue;  // 0 is transparent in every mode
      const int d = Mirrored ? c.right - 1 - t : c.left + t;
      if constexpr (M == Mode::BlendWithSource) dest[d] = blendAdd(p, source[d]);
      if constexpr (M == Mode::Additive) dest[d] = blendAdd(p, dest[d]);
      // Kept: a mirrored silhouette is 0x00FF, not white.
      if constexpr (M == Mode::Silhouette) dest[d] = Mirrored ? 0x00FF : 0xFFFF;
    }
  }
}

template <Mode M>
void drawMode(const Sprite& s, const Clip& c, bool mirrored) {
  if (mirrored)
    drawRows<M, true>(s, c);
  else
    drawRows<M, false>(s, c);
}

}  // namespace

Sprite* makeSprite(Sprite* sprite, int width, int height, int pitch, Rgb565* pixels) {
  sprite->width = width;
  sprite->height = height;
  sprite->pitch = pitch;
  sprite->pixels = pixels;
  sprite->x = 50;
  sprite->y = 50;
  sprite->flags = 0;
  sprite->rowSkip = nullptr;
  if (height <= 0) return sprite;
  // Without memory for the table the sprite has no rowSkip and draws nothing.
  sprite->rowSkip = new (std::nothrow) int32_t[static_cast<size_t>(height)];
  if (!sprite->rowSkip) return sprite;
  for (int r = 0; r < height; ++r) {
    const Rgb565* row = pixels ? pixels + static_cast<ptrdiff_t>(r) * pitch : nullptr;
    int first = 0;
    while (first < width && row && row[first] == 0) ++first;
    sprite->rowSkip[r] = row ? first : width;
  }
  return sprite;
}

Sprite* initSprite(Sprite* sprite) {
  sprite->width = 0;
  sprite->height = 0;
  sprite->pitch = 0;
  sprite->flags = 0;
  sprite->rowSkip = nullptr;
  sprite->pixels = nullptr;
  sprite->x = 50;
  sprite->y = 50;
  return sprite;
}

void releaseSprite(Sprite* sprite) {
  delete[] sprite->rowSkip;
  sprite->rowSkip = nullptr;
  sprite->pixels = nullptr;
}

void drawSprite(Sprite* sprite) {
  // Kept: the flicker draw comes first, so a hidden flickering sprite still takes a random
  // number.
  if (sprite->flags & SpriteFlicker) {
    const int r = ce::rand();
    if ((2 * r) / 32767 == 0) return;
  }
  if (sprite->flags & SpriteHidden) return;
  if (!sprite->rowSkip || !sprite->pixels || !SpriteDest) return;
  const Mode mode = modeOf(sprite->flags);
  if (mode == Mode::BlendWithSource && !SpriteBlendSource) return;
  const bool mirrored = sprite->flags & SpriteMirror;

  // Mended: clipping in 64 bits, so a position far off screen cannot overflow.
  const int64_t x = sprite->x, y = sprite->y;
  int64_t left = x, right = x + sprite->width, top = y, bottom = y + sprite->height;
  int64_t firstColumn = 0;
  int64_t skipRows = 0;
  if (x < 0) {
    left = 0;
    if (!mirrored) firstColumn = -x;
  }
  if (right > kSpriteRight) {
    if (mirrored) firstColumn = right - kSpriteRight;
    right = kSpriteRight;
  }
  if (y < 0) {
    skipRows = -y;
    top = 0;
  }
  if (bottom > kSpriteBottom) bottom = kSpriteBottom;
  if (right <= left || bottom <= top) return;

  Clip c;
  c.left = static_cast<int>(left);
  c.right = static_cast<int>(right);
  c.top = static_cast<int>(top);
  c.bottom = static_cast<int>(bottom);
  c.firstColumn = static_cast<int>(firstColumn);
  c.start = sprite->pixels + skipRows * sprite->pitch + firstColumn;
  switch (mode) {
    case Mode::Plain:
      drawMode<Mode::Plain>(*sprite, c, mirrored);
      break;
    case Mode::BlendWithSource:
      drawMode<Mode::BlendWithSource>(*sprite, c, mirrored);
      break;
    case Mode::Additive:
      drawMode<Mode::Additive>(*sprite, c, mirrored);
      break;
    case Mode::Silhouette:
      drawMode<Mode::Silhouette>(*sprite, c, mirrored);
      break;
    case Mode::GreenOnly:
      drawMode<Mode::GreenOnly>(*sprite, c, mirrored);
      break;
  }
}

// Blends every pixel over outWidth x outHeight at the sprite's position, stepping through the
// image in 22.10 fixed point. Kept: zeros are blended too; nothing is transparent here.
// Mended: image rows are read `pitch` pixels apart (120 for the 120-pixel-wide images this was
// made for), where a fixed 120 read past any narrower image; output pixels outside the 240 x 320
// SpriteDest are not written. Nothing in the game calls it.
void drawSpriteScaledAdd(Sprite* sprite, int outWidth, int outHeight) {
  if (!sprite->pixels || !SpriteDest || outWidth <= 0 || outHeight <= 0) return;
  if (sprite->width <= 0 || sprite->height <= 0) return;
  const int32_t stepX =
      static_cast<int32_t>((static_cast<int64_t>(sprite->width - 1) * 1024) / outWidth);
  const int32_t stepY =
      static_cast<int32_t>((static_cast<int64_t>(sprite->height - 1) * 1024) / outHeight);
  int32_t fy = 0;
  for (int i = 0; i < outHeight; ++i, fy += stepY) {
    const int64_t row = static_cast<int64_t>(sprite->y) + i;
    if (row < 0 || row >= kScreenH) continue;
    const Rgb565* image = sprite->pixels + static_cast<ptrdiff_t>(fy >> 10) * sprite->pitch;
    Rgb565* dest = SpriteDest + row * kScreenW;
    int32_t fx = 0;
    for (int j = 0; j < outWidth; ++j, fx += stepX) {
      const int64_t column = static_cast<int64_t>(sprite->x) + j;
      if (column < 0 || column >= kScreenW) continue;
      dest[column] = blendAdd(image[fx >> 10], dest[column]);
    }
  }
}

// Copies a side x side image into the DrawTarget with its top-left corner at (x, y), turned
// by `orientation`, skipping rows outside 0 to bottomLimit - 1 and columns outside 0 to
// rightLimit - 1. Mended: the limits are kept within the 240 x 320 target (larger ones wrote
// past it). Nothing in the game calls it.
void blitOriented(const Rgb565* image, int orientation, int y, int x, int side, int bottomLimit,
                  int rightLimit) {
  Rgb565* target = drawTarget();
  if (!image || !target || side <= 0) return;
  if (bottomLimit > kScreenH) bottomLimit = kScreenH;
  if (rightLimit > kScreenW) rightLimit = kScreenW;
  for (int i = 0; i < side; ++i) {
    const int64_t row = static_cast<int64_t>(y) + i;
    if (row < 0 || row >= bottomLimit) continue;
    for (int k = 0; k < side; ++k) {
      const int64_t column = static_cast<int64_t>(x) + k;
      if (column < 0 || column >= rightLimit) continue;
      int imageRow, imageColumn;
      switch (orientation) {
        case 1:
          imageRow = k;
          imageColumn = side - 1 - i;
          break;  // quarter turn left
        case 2:
          imageRow = side - 1 - i;
          imageColumn = side - 1 - k;
          break;  // half turn
        case 3:
          imageRow = side - 1 - k;
          imageColumn = i;
          break;  // quarter turn right
        default:
          imageRow = i;
          imageColumn = k;
          break;
      }
      target[row * kScreenW + column] =
          image[static_cast<ptrdiff_t>(imageRow) * side + imageColumn];
    }
  }
}
