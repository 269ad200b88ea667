// The arena shared by the three modes: the trail map, its occupancy rule, the trail stamps of
// each heading and colour set, the probe convention and the two stamp-and-draw operations.
#include "game/arena.h"

#include <cstring>
#include <new>

#include "game/intro.h"
#include "game/sound.h"
#include "gfx/effects.h"
#include "gfx/tga.h"
#include "shell/input.h"
#include "shell/shell.h"

namespace {

constexpr int kCyclePixels = 640;  // the largest cycle picture: 32 x 20 or 20 x 32

// One block of a stamp: columns x + dx0 .. x + dx1 and rows y + dy0 .. y + dy1, inclusive.
struct StampBlock {
  int dx0, dx1, dy0, dy1;
};
// A heading's stamp: one or two blocks (the blue down stamp has two).
struct Stamp {
  StampBlock blocks[2];
  int count;
};

// Indexed by heading - 1 (left, right, up, down).
constexpr Stamp kYellowStamps[4] = {
    {{{13, 14, 7, 12}, {}}, 1},
    {{{5, 8, 7, 12}, {}}, 1},
    {{{7, 12, 11, 14}, {}}, 1},
    {{{7, 12, 5, 8}, {}}, 1},
};
constexpr Stamp kBlueStamps[4] = {
    {{{11, 12, 7, 12}, {}}, 1},
    {{{6, 8, 7, 12}, {}}, 1},
    {{{7, 12, 10, 12}, {}}, 1},
    {{{7, 12, 0, 1}, {7, 12, 11, 12}}, 2},
};

struct Image {
  const char* name;
  int width, height;
};
constexpr Image kYellowImages[4] = {{"kivleft.tga", 32, 20},
                                    {"kivright.tga", 32, 20},
                                    {"kivup.tga", 20, 32},
                                    {"kivdown.tga", 20, 32}};
constexpr Image kBlueImages[4] = {
    {"aileft.tga", 32, 20}, {"airight.tga", 32, 20}, {"aiup.tga", 20, 32}, {"aidown.tga", 20, 32}};

bool isHeading(int heading) { return heading >= HeadingLeft && heading <= HeadingDown; }

// Kept: the map is addressed by the linear index (y + dy) * 240 + (x + dx), never clipped to the
// row: a column past 239 lands at the start of the next row and column -1 is the last pixel of
// the row above (so a cycle driving straight right from the start meets its own first trail). Only
// an index before the first pixel or past the last one lies outside the map. Mended: such points
// never touch memory; a probe there reads as free and a stamp pixel there is dropped, so the modes'
// own bounds decide what happens at the edges.
long linearIndex(int x, int y, int dx, int dy) {
  return static_cast<long>(y + dy) * kScreenW + (x + dx);
}
bool insideMap(long index) { return index >= 0 && index < kScreenPixels; }

void stamp(const Stamp& s, int x, int y, Rgb565 colour, Rgb565* trailMap) {
  for (int b = 0; b < s.count; ++b) {
    const StampBlock& k = s.blocks[b];
    for (int dy = k.dy0; dy <= k.dy1; ++dy)
      for (int dx = k.dx0; dx <= k.dx1; ++dx) {
        long i = linearIndex(x, y, dx, dy);
        if (insideMap(i)) trailMap[i] = colour;
      }
  }
}

const char* image(const Image* table, int heading, int* width, int* height) {
  if (!isHeading(heading)) return nullptr;
  const Image& im = table[heading - 1];
  if (width) *width = im.width;
  if (height) *height = im.height;
  return im.name;
}

// Stamps, then reads the picture from its file and draws it: no picture is kept between calls.
void stampAndDraw(const Stamp* stamps, const Image* images, Rgb565 colour, int heading, int x,
                  int y, Rgb565* trailMap) {
  if (!isHeading(heading)) return;
  stamp(stamps[heading - 1], x, y, colour, trailMap);
  const Image& im = images[heading - 1];
  CyclePicture picture;
  if (!loadCyclePicture(&picture, im.name, im.width, im.height)) return;
  drawCyclePicture(&picture, x, y);
  releaseCyclePicture(&picture);
}

}  // namespace

Rgb565 probeTrail(const Rgb565* trailMap, int x, int y, int dx, int dy) {
  long i = linearIndex(x, y, dx, dy);
  return insideMap(i) ? trailMap[i] : 0;
}

bool probeHits(const Rgb565* trailMap, int x, int y, int dx, int dy) {
  return isOccupied(probeTrail(trailMap, x, y, dx, dy));
}

void stampYellowTrail(int heading, int x, int y, Rgb565* trailMap) {
  if (isHeading(heading)) stamp(kYellowStamps[heading - 1], x, y, kYellowTrail, trailMap);
}

void stampBlueTrail(int heading, int x, int y, Rgb565* trailMap) {
  if (isHeading(heading)) stamp(kBlueStamps[heading - 1], x, y, kBlueTrail, trailMap);
}

const char* yellowImage(int heading, int* width, int* height) {
  return image(kYellowImages, heading, width, height);
}

const char* blueImage(int heading, int* width, int* height) {
  return image(kBlueImages, heading, width, height);
}

void stampAndDrawBlueCycle(int heading, int x, int y, Rgb565* trailMap) {
  stampAndDraw(kBlueStamps, kBlueImages, kBlueTrail, heading, x, y, trailMap);
}

void stampAndDrawYellowCycle(int heading, int x, int y, Rgb565* trailMap) {
  stampAndDraw(kYellowStamps, kYellowImages, kYellowTrail, heading, x, y, trailMap);
}

// Mended: a missing "grid.tga" leaves the map as it was zeroed, a black arena free everywhere,
// rather than whatever the allocator handed back.
Rgb565* newTrailMap() {
  Rgb565* map = new (std::nothrow) Rgb565[kScreenPixels];
  if (!map) return nullptr;
  std::memset(map, 0, kScreenBytes);
  loadTga("grid.tga", kScreenW, kScreenH, map);
  return map;
}

void freeTrailMap(Rgb565* map) { delete[] map; }

bool loadCyclePicture(CyclePicture* picture, const char* name, int width, int height) {
  picture->pixels = new (std::nothrow) Rgb565[kCyclePixels];
  if (!picture->pixels) return false;
  // Mended: zeroed first, so when the file is missing the picture stays transparent and nothing
  // shows (not whatever the allocator handed back).
  std::memset(picture->pixels, 0, sizeof(Rgb565) * kCyclePixels);
  loadTga(name, width, height, picture->pixels);
  makeSprite(&picture->sprite, width, height, width, picture->pixels);
  return true;
}

void drawCyclePicture(CyclePicture* picture, int x, int y) {
  if (!picture->pixels) return;
  picture->sprite.x = x;
  picture->sprite.y = y;
  drawSprite(&picture->sprite);
}

void releaseCyclePicture(CyclePicture* picture) {
  if (!picture->pixels) return;
  releaseSprite(&picture->sprite);
  delete[] picture->pixels;
  picture->pixels = nullptr;
}

ParticleBurst* newCycleBurst(int x, int y, Rgb565 colour) {
  ParticleBurst* burst = new (std::nothrow) ParticleBurst(x + 7, y + 7, 170);
  if (burst) burst->colour = colour;
  return burst;
}

void explodeUntilTap(ParticleBurst* burst) {
  for (;;) {
    if (takeTap()) break;
    resetTicker();
    if (burst && !burst->update()) {
      delete burst;
      burst = nullptr;
    }
    waitTicker(15);
    pumpFrame(true);
  }
  delete burst;
}

namespace {
bool (*const kDirectionHeld[4])() = {isHeldLeft, isHeldRight, isHeldUp, isHeldDown};
}  // namespace

bool otherDirectionsAllHeld(int self) {
  for (int i = 0; i < 4; ++i)
    if (i != self && !kDirectionHeld[i]()) return false;
  return true;
}

bool anyOtherDirectionHeld(int self) {
  for (int i = 0; i < 4; ++i)
    if (i != self && kDirectionHeld[i]()) return true;
  return false;
}

void drawOpeningCycles(CyclePicture* yellow, CyclePicture* blue, int blueX, int blueY) {
  loadCyclePicture(yellow, "kivright.tga", 32, 20);
  loadCyclePicture(blue, "airight.tga", 32, 20);
  SpriteDest = backBuffer;
  drawCyclePicture(yellow, 10, 10);
  drawCyclePicture(blue, blueX, blueY);
}

Rgb565* beginTwoCycleMatch(CyclePicture* yellow, CyclePicture* blue, int blueX, int blueY) {
  playMatchIntro();
  playSampleFile(kCycleSound);
  Rgb565* map = newTrailMap();
  if (map) drawOpeningCycles(yellow, blue, blueX, blueY);
  return map;
}
