// The game's pictures: neon on black. Every shape is measured by its signed distance so edges are
// smooth at 240x320; sprites are sampled 8x8 per pixel so their edges are crisp and their
// background is exactly the transparent 0.
#include "art.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "brushes.h"
#include "dmath.h"
#include "image.h"
#include "lettering.h"

namespace art {
namespace {

Canvas logoPicture() {
  const int w = 228, h = 74;
  const V2 origin{(w - kWordW) / 2 + 0.22 * 0, 7};
  return supersample(w, h, 4, [&](V2 p) {
    double height;
    double d = sdWord(p, origin, 1.0, &height);
    Hit hit;
    if (d < 0) {
      hit.inside = true;
      double rim = dm::smoothstep(-2.2, -1.2, d);
      hit.colour = lerp(chrome(height), rgb(255, 255, 255), rim * 0.85);
    } else if (d < 3.2) {
      hit.inside = true;
      hit.colour = rgb(150, 0, 170) * (0.55 * dm::exp(-d / 1.4) + 0.08);
    }
    // The racing line under the word, broken under the Y.
    double line = sdSegment(p, V2{8, 66}, V2{w - 8.0, 66}) - 1.0;
    if (line < 2.5 && !(p.x > 78 && p.x < 96)) {
      hit.inside = true;
      Rgb c = line < 0 ? lerp(rgb(0, 230, 255), rgb(255, 255, 255),
                              dm::smoothstep(-1.0, 0.0, -line) * 0.6)
                       : rgb(0, 90, 160) * (0.7 * dm::exp(-line / 1.0) + 0.1);
      if (!(d < 0)) hit.colour = c;
    }
    return hit;
  });
}

// ---- the cycles -------------------------------------------------------------------------

struct CycleColours {
  Rgb main, dark, light;
};

// A light cycle seen from above, heading right, 32x20: a dark fairing outlined in neon, both
// wheels showing at its ends, a spine stripe, a glass canopy, the headlight at the nose and the
// tail light at the back. Its centre line is y = 10, over the trail it leaves (rows 7 to 12).
Canvas cycleRight(const CycleColours& k) {
  const std::vector<V2> fairing{{5.0, 6.6},   {10, 4.6},  {20, 5.0},  {25.5, 7.6}, {28.6, 10},
                                {25.5, 12.4}, {20, 15.0}, {10, 15.4}, {5.0, 13.4}};
  auto ellipse = [](V2 p, V2 c, V2 r) {
    V2 q{(p.x - c.x) / r.x, (p.y - c.y) / r.y};
    return (length(q) - 1.0) * std::min(r.x, r.y);
  };
  return supersample(32, 20, 8, [&](V2 p) {
    Hit hit;
    double body = sdPolygon(p, fairing);
    double rear = ellipse(p, V2{5.2, 10}, V2{4.8, 2.1});
    double front = ellipse(p, V2{27.4, 10}, V2{4.2, 1.9});
    double shape = std::min({body, rear, front});
    if (shape >= 0.9) return hit;
    hit.inside = true;
    Rgb c;
    if (shape >= 0) {
      c = k.dark * 0.6;  // a dark edge: readable over any trail
    } else if (body < 0) {
      double spine = std::abs(p.y - 10.0);
      c = lerp(k.main * 0.42, k.dark, dm::smoothstep(0.0, 5.0, spine));
      if (spine < 0.8 && p.x > 7 && p.x < 25) c = k.main;                       // the stripe
      if (body > -1.1) c = lerp(k.main, Rgb{1, 1, 1}, p.x > 22 ? 0.45 : 0.15);  // the rim
      double canopy = ellipse(p, V2{14.5, 10}, V2{4.2, 2.6});
      if (canopy < 0) {
        c = canopy > -0.6 ? k.light
                          : lerp(rgb(6, 8, 24), rgb(170, 210, 255),
                                 dm::smoothstep(0.5, 2.5, p.x - 13.5) * 0.6);
      }
    } else {
      c = rear < 0 && rear > -0.9
              ? k.main
              : (front < 0 && front > -0.9 ? k.main : rgb(14, 14, 18));  // tyres
    }
    if (sdCircle(p, V2{26.6, 10}, 1.3) < 0) c = rgb(255, 255, 255);
    if (box(p, 4.6, 8.6, 6.2, 11.4) < 0) c = lerp(k.main, rgb(255, 60, 40), 0.5);
    hit.colour = c;
    return hit;
  });
}

enum class Turn { None, Mirror, Left, Right };

// The same picture mirrored left to right, or turned a quarter turn (Left: the front up;
// Right: the front down).
Canvas turned(const Canvas& c, Turn t) {
  if (t == Turn::None) return c;
  if (t == Turn::Mirror) {
    Canvas out(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        out.at(x, y) = c.at(c.w - 1 - x, y);
        out.coverAt(x, y) = c.cover[size_t(y) * c.w + (c.w - 1 - x)];
      }
    return out;
  }
  Canvas out(c.h, c.w);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      int sx = t == Turn::Left ? c.w - 1 - y : y;
      int sy = t == Turn::Left ? x : c.h - 1 - x;
      out.at(x, y) = c.at(sx, sy);
      out.coverAt(x, y) = c.cover[size_t(sy) * c.w + sx];
    }
  return out;
}

// ---- the full-screen pictures ------------------------------------------------------------

// The arena: a dark blue grid with a line every 16 pixels (at 8 mod 16, so it sits evenly in
// both directions), brighter where lines cross. Read as a 256-wide texture the same file still
// shows a grid: 16 divides 240 and 256, so the columns stay columns. Every value is a pure blue
// of 25 or less, which the cycles treat as free.
std::vector<uint8_t> arenaIndices(std::vector<Rgb>* palette) {
  const int w = 240, h = 320;
  std::vector<uint8_t> levels(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int fx = (x + 8) % 16, fy = (y + 8) % 16;  // 0 on a line
      int dx = std::min(fx, 16 - fx), dy = std::min(fy, 16 - fy);
      int level = 1;                              // the floor
      if ((x / 16 + y / 16) % 2 == 0) level = 2;  // faint tiles between the lines
      if (dx == 1 || dy == 1) level = 4;          // the lines' glow
      if (dx == 0 || dy == 0) level = 11;         // the lines
      if (dx + dy <= 1) level = 17;               // crossings
      if (dx == 0 && dy == 0) level = 25;
      levels[size_t(y) * w + x] = uint8_t(level);
    }
  }
  palette->assign(256, Rgb{});
  for (int i = 0; i < 26; ++i)
    (*palette)[size_t(i)] = Rgb{0, 0, i * 8 / 255.0};  // blue i after the game's >> 3
  return levels;
}

Canvas titlePicture() {
  Canvas c(240, 320);
  const double horizon = 208;
  fill(c, [&](int, int y) {
    double t = dm::clamp(y / horizon, 0.0, 1.0);
    return lerp(rgb(0, 0, 4), rgb(44, 0, 64), t * t * t);
  });
  stars(c, 0, 0, 240, horizon - 40, 80, 7);
  // The sun behind the horizon, cut by widening slits towards its foot.
  const V2 sun{120, horizon - 6};
  const double radius = 62;
  c.each(0, 0, 239, horizon, [&](int x, int y, V2 p) {
    double d = sdCircle(p, sun, radius);
    double t = dm::clamp((p.y - (sun.y - radius)) / radius, 0.0, 1.0);
    Rgb body = lerp(rgb(255, 225, 100), rgb(255, 40, 150), dm::smoothstep(0.1, 0.95, t));
    double slitTop = sun.y - 26;
    bool slit = false;
    if (p.y > slitTop) {
      double k = (p.y - slitTop) / 6.0;
      slit = k - dm::floor(k) < 0.12 + 0.5 * (p.y - slitTop) / (sun.y - slitTop + 6);
    }
    double in = coverage(d) * (slit ? 0.0 : 1.0);
    c.at(x, y) =
        lerp(c.at(x, y), body, in) + rgb(255, 40, 150) * (0.28 * dm::exp(-std::max(d, 0.0) / 14.0));
  });
  // Far mountains along the horizon, low in the middle so the sun shows.
  const std::vector<V2> ridge{{0, horizon - 30},   {18, horizon - 18},  {34, horizon - 36},
                              {52, horizon - 14},  {70, horizon - 22},  {88, horizon - 6},
                              {120, horizon - 2},  {150, horizon - 7},  {168, horizon - 24},
                              {186, horizon - 12}, {206, horizon - 38}, {224, horizon - 20},
                              {240, horizon - 32}};
  std::vector<V2> solid = ridge;
  solid.push_back({240, horizon + 1});
  solid.push_back({0, horizon + 1});
  c.each(0, horizon - 40, 239, horizon, [&](int x, int y, V2 p) {
    double d = sdPolygon(p, solid);
    c.over(x, y, rgb(8, 0, 22), coverage(d));
  });
  neonPolyline(c, ridge, 0.7, rgb(0, 200, 255) * 0.8, 1.4, 0.35);
  Floor f;
  f.horizon = horizon;
  floorGrid(c, f, horizon, 320);
  neonSegment(c, V2{0, horizon}, V2{240, horizon}, 1.0, rgb(255, 120, 220), 2.5, 0.6);
  trailWedge(c, V2{120, horizon}, V2{62, 292}, 24, rgb(255, 190, 40));
  trailWedge(c, V2{120, horizon}, V2{170, 252}, 12, rgb(40, 150, 255));
  return c;
}

Canvas menuPicture() {
  Canvas c(240, 320);
  stars(c, 0, 120, 240, 200, 26, 19);
  Floor f;
  f.horizon = 214;
  f.depth = 520;
  f.line = rgb(200, 30, 190);
  floorGrid(c, f, 214, 320);
  neonSegment(c, V2{0, 214}, V2{240, 214}, 1.0, rgb(255, 110, 220), 2.5, 0.5);
  // The menu's frame, just outside the texts; the game fills the box inside it with black.
  const V2 centre{122, 64};
  c.each(0, 0, 239, 130, [&](int x, int y, V2 p) {
    double d = std::abs(sdBox(p, centre, V2{94, 53}, 7)) - 0.9;
    double glow = dm::exp(-std::max(d, 0.0) / 1.6);
    c.add(
        x, y,
        rgb(0, 200, 255) * (coverage(d) + 0.35 * glow) + Rgb{1, 1, 1} * (0.35 * coverage(d + 0.4)));
  });
  for (V2 corner : {V2{29, 12}, V2{215, 12}, V2{29, 116}, V2{215, 116}})
    c.each(corner.x - 6, corner.y - 6, corner.x + 6, corner.y + 6, [&](int x, int y, V2 p) {
      double d = sdCircle(p, corner, 1.6);
      c.add(x, y, rgb(255, 60, 200) * (coverage(d) + 0.5 * dm::exp(-std::max(d, 0.0) / 1.8)));
    });
  // Two trails racing across the middle, turning as the cycles do.
  neonPolyline(c, {{-4, 150}, {60, 150}, {60, 178}, {104, 178}}, 2.0, rgb(255, 190, 40), 2.2, 0.45);
  neonPolyline(c, {{244, 196}, {176, 196}, {176, 140}, {138, 140}}, 2.0, rgb(40, 150, 255), 2.2,
               0.45);
  // The sliders' panel: black under the two volume lines, a quiet teal edge around them.
  c.each(0, 240, 239, 310, [&](int x, int y, V2 p) {
    double d = sdBox(p, V2{122, 278}, V2{96, 27}, 6);
    Rgb under = lerp(c.at(x, y), rgb(0, 0, 0), coverage(d + 1.0));
    double edge = std::abs(d) - 0.5;
    c.at(x, y) = under + rgb(0, 150, 140) *
                             (coverage(edge) * 0.8 + 0.15 * dm::exp(-std::max(edge, 0.0) / 1.5));
  });
  return c;
}

Canvas splashPicture() {
  Canvas c(240, 320);
  const V2 centre{120, 150};
  fill(c, [&](int x, int y) {
    double r = length(V2{x + 0.5, y + 0.5} - centre);
    return rgb(0, 10, 40) * (0.9 * dm::exp(-r / 90.0));
  });
  stars(c, 0, 30, 240, 320, 40, 29);
  const double ring = 84;
  // Inside the ring, a piece of the arena seen from above.
  c.each(centre.x - ring, centre.y - ring, centre.x + ring, centre.y + ring,
         [&](int x, int y, V2 p) {
           double inside = coverage(sdCircle(p, centre, ring - 2));
           if (inside <= 0) return;
           double fx =
               std::abs((p.x - centre.x) / 16.0 - dm::floor((p.x - centre.x) / 16.0 + 0.5)) * 16.0;
           double fy =
               std::abs((p.y - centre.y) / 16.0 - dm::floor((p.y - centre.y) / 16.0 + 0.5)) * 16.0;
           double g = std::max(coverage(fx - 0.5), coverage(fy - 0.5));
           c.at(x, y) =
               c.at(x, y) * (1 - inside) + (rgb(0, 4, 16) + rgb(20, 60, 200) * (0.5 * g)) * inside;
         });
  // Two trails chasing each other round the centre.
  neonPolyline(c, {{44, 182}, {88, 182}, {88, 118}, {144, 118}, {144, 134}}, 3.0, rgb(255, 190, 40),
               2.5, 0.5);
  neonPolyline(c, {{196, 118}, {168, 118}, {168, 182}, {104, 182}, {104, 166}}, 3.0,
               rgb(40, 150, 255), 2.5, 0.5);
  struct Head {
    V2 at;
    Rgb colour;
  };
  for (const Head& head :
       {Head{{144, 136}, rgb(255, 210, 90)}, Head{{104, 164}, rgb(120, 200, 255)}})
    c.each(head.at.x - 12, head.at.y - 12, head.at.x + 12, head.at.y + 12, [&](int x, int y, V2 q) {
      double d = sdCircle(q, head.at, 2.2);
      c.add(x, y,
            head.colour * (0.7 * dm::exp(-std::max(d, 0.0) / 3.0)) + Rgb{1, 1, 1} * coverage(d));
    });
  // The ring.
  c.each(0, 0, 239, 319, [&](int x, int y, V2 p) {
    double d = std::abs(sdCircle(p, centre, ring)) - 1.6;
    double glow = dm::exp(-std::max(d, 0.0) / 4.0);
    c.add(
        x, y,
        rgb(0, 190, 255) * (coverage(d) + 0.45 * glow) + Rgb{1, 1, 1} * (0.5 * coverage(d + 0.8)));
  });
  // Chevrons under the ring, pointing into the race.
  for (int i = 0; i < 3; ++i) {
    double x = 96 + i * 18;
    Rgb col = lerp(rgb(255, 60, 200), rgb(255, 200, 80), i / 2.0);
    neonPolyline(c, {{x, 262}, {x + 9, 272}, {x, 282}}, 2.2, col, 2.0, 0.45);
  }
  return c;
}

// ---- the orbiting picture and the icon ----------------------------------------------------

// A card in the shape of a rounded screen: a magenta neon edge, a dark violet face with a piece
// of floor grid, the word ZYRN small and a gold lightning Z.
Canvas orbitPicture() {
  const int w = 77, h = 102;
  const std::vector<V2> bolt{{22, 14}, {58, 14}, {36, 44}, {52, 44}, {20, 80},
                             {32, 50}, {18, 50}, {34, 24}, {22, 24}};
  return supersample(w, h, 4, [&](V2 p) {
    Hit hit;
    double card = sdBox(p, V2{w / 2.0, h / 2.0}, V2{w / 2.0 - 0.5, h / 2.0 - 0.5}, 10);
    if (card >= 0) return hit;
    hit.inside = true;
    double t = p.y / h;
    Rgb face = lerp(rgb(34, 0, 60), rgb(4, 0, 12), t);
    // Floor lines in the lower part of the card.
    if (p.y > 70) {
      double dy = p.y - 66;
      double v = 120.0 / dy;
      double rowDist = std::abs(v - dm::floor(v + 0.5)) * dy * dy / 120.0;
      double u = (p.x - w / 2.0) / dy * 3.0;
      double colDist = std::abs(u - dm::floor(u + 0.5)) * dy / 3.0;
      double g = std::max(coverage(rowDist - 0.45), coverage(colDist - 0.45)) *
                 dm::smoothstep(70, 100, p.y);
      face = face + rgb(255, 40, 200) * (0.7 * g);
    }
    double z = sdPolygon(p, bolt);
    if (z < 0) {
      face = lerp(rgb(255, 150, 20), rgb(255, 245, 170), dm::smoothstep(80, 14, p.y));
      if (z > -1.2) face = rgb(255, 255, 230);
    } else {
      face = face + rgb(255, 160, 30) * (0.45 * dm::exp(-z / 2.5));
    }
    double height;
    double word = sdWord(p, V2{(w - kWordW * 0.27) / 2, 86}, 0.27, &height);
    if (word < 0.2) face = lerp(face, chrome(height), coverage(word - 0.2));
    double edge = std::abs(card + 2.0) - 1.2;
    face = face + rgb(255, 50, 210) * (coverage(edge) + 0.4 * dm::exp(-std::max(edge, 0.0) / 1.5)) +
           Rgb{1, 1, 1} * (0.3 * coverage(edge + 0.6));
    hit.colour = face;
    return hit;
  });
}

// The icon is drawn on a 32-unit square; at larger sizes the same shapes are rendered at the size
// asked for (distances in design units, edges antialiased over one real pixel), so the 64 and 128
// pixel icons are the 32 pixel one with finer edges, not an enlargement.
Canvas iconPicture(int size) {
  const std::vector<V2> bolt{{9, 5},   {24, 5}, {15, 15}, {22, 15}, {8, 28},
                             {13, 18}, {7, 18}, {14, 9},  {9, 9}};
  const double pixels = size / 32.0;  // real pixels per design unit
  return supersample(size, size, 8, [&](V2 at) {
    V2 p = at * (1 / pixels);
    Hit hit;
    hit.inside = true;
    double back = sdBox(p, V2{16, 16}, V2{15.5, 15.5}, 6);
    Rgb c = back < 0 ? lerp(rgb(30, 0, 50), rgb(0, 0, 8), p.y / 32) : Rgb{};
    double ringD = std::abs(back + 1.5) - 0.8;
    double ring = coverage(ringD * pixels) + 0.3 * dm::exp(-std::max(ringD, 0.0) / 1.2);
    c = c + rgb(0, 200, 255) * ring;
    double z = sdPolygon(p, bolt);
    if (z < 0)
      c = z > -0.8 ? rgb(255, 255, 220)
                   : lerp(rgb(255, 140, 20), rgb(255, 240, 150), dm::smoothstep(28, 5, p.y));
    else if (back < 0)
      c = c + rgb(255, 160, 30) * (0.4 * dm::exp(-z / 1.6));
    hit.colour = c;
    return hit;
  });
}

File iconPng(const std::string& name, int size) {
  Canvas icon = iconPicture(size);
  std::vector<uint8_t> indices;
  std::vector<Rgb> palette;
  quantize(icon, false, 256, &indices, &palette);
  return {name, pngIndexed(indices, size, size, palette)};
}

}  // namespace

std::vector<File> pictures() {
  std::vector<File> out;
  std::vector<Rgb> arenaPalette;
  std::vector<uint8_t> arena = arenaIndices(&arenaPalette);
  out.push_back({"grid.tga", tgaIndexedWith(arena, 240, 320, arenaPalette)});
  out.push_back({"zyrn.tga", tga16(titlePicture(), false, true)});
  out.push_back({"zyrn2.tga", tgaIndexed(menuPicture(), false)});
  out.push_back({"Qel.tga", tga16(splashPicture(), false, true)});
  out.push_back({"zyrn1.tga", tgaIndexed(logoPicture(), true)});
  out.push_back({"pub.tga", tga16(orbitPicture(), true, false)});
  // The human's cycles in the 16-bit form, the computer's in the indexed form.
  const CycleColours yellow{rgb(255, 196, 30), rgb(60, 30, 0), rgb(255, 240, 150)};
  const CycleColours blue{rgb(40, 130, 255), rgb(0, 16, 60), rgb(150, 220, 255)};
  Canvas kiv = cycleRight(yellow), ai = cycleRight(blue);
  const std::pair<const char*, Turn> headings[] = {
      {"right", Turn::None}, {"left", Turn::Mirror}, {"up", Turn::Left}, {"down", Turn::Right}};
  for (auto [name, turn] : headings) {
    out.push_back({std::string("kiv") + name + ".tga", tga16(turned(kiv, turn), true, false)});
    out.push_back({std::string("ai") + name + ".tga", tgaIndexed(turned(ai, turn), true)});
  }
  return out;
}

std::vector<File> icons() {
  Canvas icon = iconPicture(32);
  std::vector<uint8_t> indices;
  std::vector<Rgb> palette;
  quantize(icon, false, 256, &indices, &palette);
  return {{"zyrn-icon.bmp", bmpIndexed(indices, 32, 32, palette)},
          {"zyrn-icon.png", pngIndexed(indices, 32, 32, palette)}};
}

std::vector<File> desktopIcons() {
  std::vector<File> out;
  for (int size : kDesktopIconSizes)
    out.push_back(iconPng("zyrn-icon-" + std::to_string(size) + ".png", size));
  return out;
}

}  // namespace art
