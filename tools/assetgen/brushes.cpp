// The pieces the game's pictures are drawn with (brushes.h).
#include "brushes.h"

#include <algorithm>
#include <cmath>

#include "dmath.h"

namespace art {

// Samples shade n x n times per pixel: a pixel's colour is the mean of its covered samples and its
// coverage the share of them.
Canvas supersample(int w, int h, int n, const std::function<Hit(V2)>& shade) {
  Canvas c(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgb sum;
      int covered = 0;
      for (int sy = 0; sy < n; ++sy) {
        for (int sx = 0; sx < n; ++sx) {
          Hit hit = shade(V2{x + (sx + 0.5) / n, y + (sy + 0.5) / n});
          if (!hit.inside) continue;
          sum = sum + hit.colour;
          ++covered;
        }
      }
      c.at(x, y) = covered ? sum * (1.0 / covered) : Rgb{};
      c.coverAt(x, y) = double(covered) / (n * n);
    }
  }
  return c;
}

void fill(Canvas& c, const std::function<Rgb(int, int)>& f) {
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) c.at(x, y) = f(x, y);
}

// Distant stars: single points, the brighter ones with a faint cross.
void stars(Canvas& c, double x0, double y0, double x1, double y1, int count, uint32_t seed) {
  dm::Random r(seed);
  for (int i = 0; i < count; ++i) {
    int x = int(x0 + r.unit() * (x1 - x0)), y = int(y0 + r.unit() * (y1 - y0));
    double b = 0.25 + 0.75 * r.unit() * r.unit();
    Rgb tint = lerp(rgb(170, 190, 255), rgb(255, 220, 255), r.unit());
    if (x < 0 || y < 0 || x >= c.w || y >= c.h) continue;
    c.add(x, y, tint * b);
    if (b > 0.7) {
      const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
      for (int k = 0; k < 4; ++k) {
        int px = x + dx[k], py = y + dy[k];
        if (px >= 0 && py >= 0 && px < c.w && py < c.h) c.add(px, py, tint * (b * 0.3));
      }
    }
  }
}

void floorGrid(Canvas& c, const Floor& f, double y0, double y1) {
  for (int y = std::max(0, int(y0)); y < std::min(c.h, int(y1)); ++y) {
    double dy = y + 0.5 - f.horizon;
    if (dy <= 0) continue;
    double near = dm::smoothstep(0.0, 1.0, dy / (f.bottom - f.horizon));
    double v = f.depth / dy + f.shift;
    double rowPitch = dy * dy / f.depth;
    double rowDist = std::abs(v - dm::floor(v + 0.5)) * rowPitch;
    double rowFade = dm::smoothstep(1.5, 6.0, rowPitch);
    for (int x = 0; x < c.w; ++x) {
      double u = (x + 0.5 - f.vanishX) / dy * f.across;
      double colPitch = dy / f.across;
      double colDist = std::abs(u - dm::floor(u + 0.5)) * colPitch;
      double colFade = dm::smoothstep(3.0, 11.0, colPitch);
      auto lineAt = [](double d) {
        return coverage(d - 0.55) + 0.35 * dm::exp(-(d / 1.6) * (d / 1.6));
      };
      double i = std::max(lineAt(rowDist) * rowFade, lineAt(colDist) * colFade);
      double haze = 0.55 * dm::exp(-dy / 7.0);
      c.at(x, y) = f.base * (0.6 + 0.4 * near) + f.line * (i * (0.3 + 0.7 * near) + haze);
    }
  }
}

// A light-wall trail seen along its length: a translucent wedge from the vanishing point to the
// cycle, its base and top edge glowing, and the cycle's headlight.
void trailWedge(Canvas& c, V2 vanish, V2 head, double height, Rgb colour) {
  V2 top{head.x, head.y - height};
  std::vector<V2> tri{vanish, head, top};
  c.each(std::min(vanish.x, head.x) - 2, vanish.y - 2, std::max(vanish.x, head.x) + 2, head.y + 2,
         [&](int x, int y, V2 p) {
           double d = sdPolygon(p, tri);
           double along = dm::clamp((p.x - vanish.x) / (head.x - vanish.x), 0.0, 1.0);
           c.add(x, y, colour * (coverage(d) * (0.08 + 0.5 * along * along)));
         });
  neonSegment(c, vanish, head, 1.4, colour, 2.0, 0.5);
  neonSegment(c, vanish, top, 0.8, colour * 0.8, 1.5, 0.35);
  neonSegment(c, head, top, 1.0, colour, 1.5, 0.4);
  double r = 1.5 + height * 0.12;
  c.each(head.x - 6 * r, head.y - 4 * r, head.x + 6 * r, head.y + 3 * r, [&](int x, int y, V2 p) {
    double d = sdCircle(p, V2{head.x, head.y - height * 0.3}, r);
    double halo = dm::exp(-std::max(d, 0.0) / (r * 1.2));
    c.add(x, y, colour * (0.6 * halo) + Rgb{1, 1, 1} * coverage(d));
  });
}

double box(V2 p, double x0, double y0, double x1, double y1, double r) {
  return sdBox(p, V2{(x0 + x1) / 2, (y0 + y1) / 2}, V2{(x1 - x0) / 2, (y1 - y0) / 2}, r);
}

}  // namespace art
