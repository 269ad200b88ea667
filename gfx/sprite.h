// Sprites: placed views of someone else's 16-bit image, drawn with transparency (0) and clipping.
#pragma once
#include <cstdint>

#include "gfx/backbuffer.h"

// The game draws every sprite plain (flags 0); the other modes complete the library.
enum SpriteFlags : uint32_t {
  SpriteAdditive = 0x01,
  SpriteMirror = 0x02,
  SpriteSilhouette = 0x04,
  SpriteFlicker = 0x10,
  SpriteGreenOnly = 0x20,
  SpriteHidden = 0x40,
  SpriteBlendWithSource = 0x80,
};

struct Sprite {
  int32_t width, height, pitch;
  int32_t x, y;
  uint32_t flags;
  int32_t* rowSkip;  // owned
  Rgb565* pixels;    // not owned
};

extern Rgb565* SpriteDest;
extern Rgb565* SpriteBlendSource;

Sprite* makeSprite(Sprite* sprite, int width, int height, int pitch, Rgb565* pixels);
void releaseSprite(Sprite* sprite);
void drawSprite(Sprite* sprite);

// Nothing in the game calls these: they complete the library.
Sprite* initSprite(Sprite* sprite);
void drawSpriteScaledAdd(Sprite* sprite, int outWidth, int outHeight);
void blitOriented(const Rgb565* image, int orientation, int y, int x, int side, int bottomLimit,
                  int rightLimit);
