// The arena: the trail map, headings, stamps, probes and the two stamp-and-draw operations.
#pragma once
#include <cstdint>
#include "gfx/backbuffer.h"

enum Heading : int { HeadingLeft = 1, HeadingRight = 2, HeadingUp = 3, HeadingDown = 4 };

constexpr Rgb565 kYellowTrail = 65000;
constexpr Rgb565 kBlueTrail = 31;
constexpr int kCycleStep = 2;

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
