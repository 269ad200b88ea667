// The arena: the trail map, headings, stamps, probes and the two stamp-and-draw operations.
#pragma once
#include <cstdint>

#include "gfx/backbuffer.h"
#include "gfx/sprite.h"

enum Heading : int { HeadingLeft = 1, HeadingRight = 2, HeadingUp = 3, HeadingDown = 4 };

constexpr Rgb565 kYellowTrail = 65000;
constexpr Rgb565 kBlueTrail = 31;
constexpr int kCycleStep = 2;

// A cycle's position after one step of 2 pixels in the heading; no heading leaves it still.
inline void stepCycle(int heading, int* x, int* y) {
  switch (heading) {
    case HeadingLeft:
      *x -= kCycleStep;
      break;
    case HeadingRight:
      *x += kCycleStep;
      break;
    case HeadingUp:
      *y -= kCycleStep;
      break;
    case HeadingDown:
      *y += kCycleStep;
      break;
    default:
      break;
  }
}

// The yellow cycle's bounds between two runs (training, versus) and at every step (two players):
// outside once x > 230, x < 0, y > 300 or y < 5.
inline bool yellowOutside(int x, int y) { return x > 230 || x < 0 || y > 300 || y < 5; }
// The bounds that end a run of the player's yellow cycle in training and versus, tested after
// the step; wider than yellowOutside, so a run may end beyond it and the next pass ends the game.
inline bool pastSideBounds(int x, int) { return x > 240 || x < 0; }
inline bool pastUpBounds(int x, int y) { return x > 240 || x < 0 || y > 300 || y < 5; }
inline bool pastDownBounds(int x, int y) { return x > 240 || x < 0 || y > 310 || y < 5; }

// A map pixel is occupied when greater than 25.
inline bool isOccupied(Rgb565 pixel) { return pixel > 25; }
// The map pixel at (x + dx, y + dy) by linear index; outside the map it reads as free (0).
Rgb565 probeTrail(const Rgb565* trailMap, int x, int y, int dx, int dy);
bool probeHits(const Rgb565* trailMap, int x, int y, int dx, int dy);
// Writes the set's colour into the stamp for the heading at (x, y); pixels outside the map dropped.
void stampYellowTrail(int heading, int x, int y, Rgb565* trailMap);
void stampBlueTrail(int heading, int x, int y, Rgb565* trailMap);
// The picture file and size of a heading in each set; null name for no heading.
const char* yellowImage(int heading, int* width, int* height);
const char* blueImage(int heading, int* width, int* height);

void stampAndDrawBlueCycle(int heading, int x, int y, Rgb565* trailMap);
void stampAndDrawYellowCycle(int heading, int x, int y, Rgb565* trailMap);

// A fresh map loaded from "grid.tga" (null when out of memory); release with freeTrailMap.
Rgb565* newTrailMap();
void freeTrailMap(Rgb565* map);

// A cycle picture of 640 pixels read from its file and the sprite made over it. A missing file
// leaves the buffer zero, that is transparent: nothing is drawn. Without memory nothing is
// loaded or drawn. Release every loaded picture once.
struct CyclePicture {
  Rgb565* pixels = nullptr;  // owned, 640 pixels, null when not loaded
  Sprite sprite{};
};
// Loads the file into a fresh buffer and makes the sprite (pitch = width); false without memory.
bool loadCyclePicture(CyclePicture* picture, const char* name, int width, int height);
// Draws the sprite at (x, y) into SpriteDest; nothing when not loaded.
void drawCyclePicture(CyclePicture* picture, int x, int y);
// Releases the sprite and the buffer; a picture not loaded is left alone.
void releaseCyclePicture(CyclePicture* picture);

class ParticleBurst;
// The explosion of a cycle whose top-left corner is at (x, y): 170 particles from (x + 7, y + 7)
// in the trail colour; null without memory (the end screen then shows no explosion).
ParticleBurst* newCycleBurst(int x, int y, Rgb565 colour);
// The end screen of every mode: the last frame stays and the burst (which may be null) draws over
// it, one step at least every 15 ms, until a tap; the burst is destroyed as soon as its particles
// are gone, or at the tap.
void explodeUntilTap(ParticleBurst* burst);

// The direction keys in the order every mode tests them (left, right, up, down, by index 0 to 3):
// whether the three other than `self` are all held, or any of them is.
bool otherDirectionsAllHeld(int self);
bool anyOtherDirectionHeld(int self);

// The opening picture of the two-cycle modes: both cycles facing right, the yellow one at (10, 10)
// and the blue one at (blueX, blueY), drawn over the arena in the back buffer (which becomes the
// sprites' destination). The pictures stay loaded until the mode releases them.
void drawOpeningCycles(CyclePicture* yellow, CyclePicture* blue, int blueX, int blueY);
// The start of the two-cycle modes: the match intro, the start sound, a fresh trail map and the
// opening picture (not yet presented). Null, with nothing drawn, without memory for the map.
Rgb565* beginTwoCycleMatch(CyclePicture* yellow, CyclePicture* blue, int blueX, int blueY);
