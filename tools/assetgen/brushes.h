// The pieces the game's pictures are drawn with: supersampled shapes, fills, stars, the glowing
// floor, a light-wall trail, boxes by their corners.
#pragma once
#include <cstdint>
#include <functional>

#include "image.h"

namespace art {

struct Hit {
  bool inside = false;
  Rgb colour;
};

// Samples shade n x n times per pixel: a pixel's colour is the mean of its covered samples and its
// coverage the share of them.
Canvas supersample(int w, int h, int n, const std::function<Hit(V2)>& shade);
void fill(Canvas& c, const std::function<Rgb(int, int)>& f);
// Distant stars: single points, the brighter ones with a faint cross.
void stars(Canvas& c, double x0, double y0, double x1, double y1, int count, uint32_t seed);

// A floor of glowing lines running to a vanishing point on the horizon, fading into the
// distance; lines closer than a few pixels melt into a haze instead of shimmering.
struct Floor {
  double horizon = 200, vanishX = 120, bottom = 320;
  double across = 5.75;  // cells per unit of (x - vanishX) / (y - horizon)
  double depth = 660;    // row spacing near y is (y - horizon)^2 / depth
  double shift = 0.5;
  Rgb line = rgb(255, 40, 190);
  Rgb base = rgb(8, 0, 18);
};
void floorGrid(Canvas& c, const Floor& f, double y0, double y1);
// A light-wall trail seen along its length: a translucent wedge from the vanishing point to the
// cycle, its base and top edge glowing, and the cycle's headlight.
void trailWedge(Canvas& c, V2 vanish, V2 head, double height, Rgb colour);
// The signed distance to the box from (x0, y0) to (x1, y1), its corners rounded by r.
double box(V2 p, double x0, double y0, double x1, double y1, double r = 0);

}  // namespace art
