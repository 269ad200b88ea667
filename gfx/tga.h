// TGA pictures (8-bit indexed with a 24-bit palette, or 16-bit 1-5-5-5) read from the
// executable's folder. The game calls only loadTga; loadTgaIndexed is never called.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gfx/backbuffer.h"

struct TgaHeader {
  int32_t idLength, colourMapType, imageType, colourMapFirst, colourMapLength, colourMapEntrySize;
  int32_t xOrigin, yOrigin, width, height, pixelDepth;
};
extern TgaHeader tgaHeader;

void parseTgaHeader(const unsigned char* bytes);
// 1 when the file opened and was converted (width x height pixels, top row first), 0 otherwise.
int loadTga(const char* name, int width, int height, Rgb565* destination);
int loadTgaIndexed(const char* name, int width, int height, uint8_t* indices, Rgb565* palette);
