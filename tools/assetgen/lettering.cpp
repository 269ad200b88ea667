// The logo's lettering (lettering.h).
#include "lettering.h"

#include <algorithm>

#include "brushes.h"
#include "dmath.h"

namespace art {
namespace {

double sdLetter(char ch, V2 p) {
  const double W = kLetterW, H = kLetterH, t = kStroke, d = 1.35 * t;
  switch (ch) {
    case 'Z': {
      double top = box(p, 0, 0, W, t), bottom = box(p, 0, H - t, W, H);
      double diag =
          sdPolygon(p, {{W - d, t - 0.5}, {W, t - 0.5}, {d, H - t + 0.5}, {0, H - t + 0.5}});
      return std::min({top, bottom, diag});
    }
    case 'Y': {
      double mid = H * 0.52;
      double left = sdPolygon(p, {{0, 0}, {d, 0}, {W / 2 + d / 2, mid}, {W / 2 - d / 2, mid}});
      double right = sdPolygon(p, {{W - d, 0}, {W, 0}, {W / 2 + d / 2, mid}, {W / 2 - d / 2, mid}});
      double stem = box(p, W / 2 - t / 2, mid - 4, W / 2 + t / 2, H);
      return std::min({left, right, stem});
    }
    case 'R': {
      double bowlBottom = H * 0.58;
      double stem = box(p, 0, 0, t, H);
      double outer = box(p, 0, 0, W, bowlBottom, 13);
      double inner = box(p, t, t, W - t, bowlBottom - t, 4);
      double bowl = std::max(outer, -inner);
      double leg = sdPolygon(
          p, {{W * 0.32, bowlBottom - t}, {W * 0.32 + d, bowlBottom - t}, {W, H}, {W - d, H}});
      return std::min({stem, bowl, leg});
    }
    case 'N': {
      double left = box(p, 0, 0, t, H), right = box(p, W - t, 0, W, H);
      double diag = sdPolygon(p, {{0, 0}, {d, 0}, {W, H}, {W - d, H}});
      return std::min({left, right, diag});
    }
  }
  return 1e9;
}

}  // namespace

// The word "ZYRN" with its letters leaning forward: the distance at p, and the height within the
// letters (0 top, 1 bottom) for the colouring. origin is the top-left of the first letter box.
double sdWord(V2 p, V2 origin, double scale, double* height) {
  const double lean = 0.22, gap = 9;
  V2 q = (p - origin) * (1.0 / scale);
  q.x -= lean * (kLetterH - q.y);
  if (height) *height = q.y / kLetterH;
  double best = 1e9;
  const char* word = "ZYRN";
  for (int i = 0; i < 4; ++i)
    best = std::min(best, sdLetter(word[i], V2{q.x - i * (kLetterW + gap), q.y}));
  return best * scale;
}

// Chrome: a sky of cyan to deep blue over a bright horizon, then magenta to gold below.
Rgb chrome(double h) {
  if (h < 0.5) return lerp(rgb(215, 255, 255), rgb(10, 90, 230), dm::smoothstep(0.0, 0.5, h));
  if (h < 0.56) return lerp(rgb(255, 255, 255), rgb(255, 90, 220), dm::smoothstep(0.5, 0.56, h));
  return lerp(rgb(255, 40, 170), rgb(255, 190, 60), dm::smoothstep(0.56, 1.0, h));
}

}  // namespace art
