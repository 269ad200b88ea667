// The canvas, the distance-measured shapes and the picture writers.
#include "image.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "dmath.h"

namespace art {

double dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
double length(V2 a) { return dm::sqrt(dot(a, a)); }

double sdSegment(V2 p, V2 a, V2 b) {
  V2 pa = p - a, ba = b - a;
  double bb = dot(ba, ba);
  double t = bb > 0 ? dm::clamp(dot(pa, ba) / bb, 0.0, 1.0) : 0.0;
  return length(pa - ba * t);
}

double sdCircle(V2 p, V2 centre, double radius) { return length(p - centre) - radius; }

double sdBox(V2 p, V2 centre, V2 half, double r) {
  double qx = std::abs(p.x - centre.x) - half.x + r;
  double qy = std::abs(p.y - centre.y) - half.y + r;
  double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return dm::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

double sdPolygon(V2 p, const std::vector<V2>& v) {
  double d = dot(p - v[0], p - v[0]);
  double s = 1.0;
  for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
    V2 e = v[j] - v[i];
    V2 w = p - v[i];
    double t = dm::clamp(dot(w, e) / dot(e, e), 0.0, 1.0);
    V2 b = w - e * t;
    d = std::min(d, dot(b, b));
    bool c1 = p.y >= v[i].y, c2 = p.y<v[j].y, c3 = e.x * w.y> e.y * w.x;
    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
  }
  return s * dm::sqrt(d);
}

void Canvas::each(double x0, double y0, double x1, double y1,
                  const std::function<void(int, int, V2)>& f) {
  int xa = std::max(0, int(dm::floor(x0))), ya = std::max(0, int(dm::floor(y0)));
  int xb = std::min(w - 1, int(dm::floor(x1)) + 1), yb = std::min(h - 1, int(dm::floor(y1)) + 1);
  for (int y = ya; y <= yb; ++y)
    for (int x = xa; x <= xb; ++x) f(x, y, V2{x + 0.5, y + 0.5});
}

double coverage(double d) { return dm::clamp(0.5 - d, 0.0, 1.0); }

void neonSegment(Canvas& c, V2 a, V2 b, double width, Rgb colour, double glowRadius, double glow) {
  double reach = width / 2 + glowRadius * 2.5 + 1;
  c.each(std::min(a.x, b.x) - reach, std::min(a.y, b.y) - reach, std::max(a.x, b.x) + reach,
         std::max(a.y, b.y) + reach, [&](int x, int y, V2 p) {
           double d = sdSegment(p, a, b) - width / 2;
           double core = coverage(d);
           double out = std::max(d, 0.0) / glowRadius;
           double halo = glow * dm::exp(-out * out);
           double hot =
               core * dm::clamp(1.0 - (d + width / 2) / std::max(width / 2, 0.5), 0.0, 1.0);
           c.add(x, y, colour * (core + halo) + Rgb{1, 1, 1} * (0.45 * hot));
           c.coverAt(x, y) = std::max(c.coverAt(x, y), std::max(core, halo > 0.12 ? 1.0 : 0.0));
         });
}

void neonPolyline(Canvas& c, const std::vector<V2>& pts, double width, Rgb colour,
                  double glowRadius, double glow, bool closed) {
  // Measured as one shape (the nearest segment), so joints do not glow twice.
  double reach = width / 2 + glowRadius * 2.5 + 1;
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (V2 p : pts) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  size_t n = closed ? pts.size() : pts.size() - 1;
  c.each(x0 - reach, y0 - reach, x1 + reach, y1 + reach, [&](int x, int y, V2 p) {
    double best = 1e9;
    for (size_t i = 0; i < n; ++i)
      best = std::min(best, sdSegment(p, pts[i], pts[(i + 1) % pts.size()]));
    double d = best - width / 2;
    double core = coverage(d);
    double out = std::max(d, 0.0) / glowRadius;
    double halo = glow * dm::exp(-out * out);
    double hot = core * dm::clamp(1.0 - best / std::max(width / 2, 0.5), 0.0, 1.0);
    c.add(x, y, colour * (core + halo) + Rgb{1, 1, 1} * (0.45 * hot));
    c.coverAt(x, y) = std::max(c.coverAt(x, y), std::max(core, halo > 0.12 ? 1.0 : 0.0));
  });
}

namespace {

void put16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(uint8_t(v & 0xFF));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void putBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

std::vector<uint8_t> tgaHeader(int type, int w, int h, int depth, int descriptor) {
  std::vector<uint8_t> out;
  out.push_back(0);                  // ID length
  out.push_back(type == 1 ? 1 : 0);  // colour map type
  out.push_back(uint8_t(type));
  put16(out, 0);                      // first colour map entry
  put16(out, type == 1 ? 256 : 0);    // colour map length
  out.push_back(type == 1 ? 24 : 0);  // colour map entry size
  put16(out, 0);                      // x origin
  put16(out, 0);                      // y origin
  put16(out, unsigned(w));
  put16(out, unsigned(h));
  out.push_back(uint8_t(depth));
  out.push_back(uint8_t(descriptor));  // origin bits 0: bottom row first
  return out;
}

int to8(double v) { return int(dm::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

struct Entry {
  std::array<int, 3> c;
  uint32_t count;
  uint32_t key() const { return uint32_t(c[0] << 16 | c[1] << 8 | c[2]); }
};

}  // namespace

std::vector<uint8_t> tga16(const Canvas& c, bool sprite, bool dither) {
  std::vector<uint8_t> out = tgaHeader(2, c.w, c.h, 16, 1);
  for (int y = c.h - 1; y >= 0; --y) {
    for (int x = 0; x < c.w; ++x) {
      size_t i = size_t(y) * c.w + x;
      if (sprite && c.cover[i] < 0.5) {
        put16(out, 0);
        continue;
      }
      double d = dither ? (kBayer[y & 3][x & 3] + 0.5) / 16.0 - 0.5 : 0.0;
      auto q = [d](double v) {
        return int(dm::clamp(dm::floor(dm::clamp(v, 0.0, 1.0) * 31.0 + 0.5 + d), 0, 31));
      };
      unsigned v = unsigned(q(c.px[i].r) << 10 | q(c.px[i].g) << 5 | q(c.px[i].b));
      if (sprite && v == 0) v = 1;  // opaque pixels are never the transparent 0
      put16(out, 0x8000 | v);
    }
  }
  return out;
}

void quantize(const Canvas& c, bool sprite, int colours, std::vector<uint8_t>* indices,
              std::vector<Rgb>* palette) {
  // Unique colours with their counts, in a fixed order.
  std::vector<uint32_t> keys;
  keys.reserve(c.px.size());
  for (size_t i = 0; i < c.px.size(); ++i) {
    if (sprite && c.cover[i] < 0.5) continue;
    keys.push_back(uint32_t(to8(c.px[i].r) << 16 | to8(c.px[i].g) << 8 | to8(c.px[i].b)));
  }
  std::sort(keys.begin(), keys.end());
  std::vector<Entry> entries;
  for (size_t i = 0; i < keys.size();) {
    size_t j = i;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    entries.push_back(
        {{int(keys[i] >> 16), int(keys[i] >> 8 & 255), int(keys[i] & 255)}, uint32_t(j - i)});
    i = j;
  }
  // Median cut into colours - 1 boxes; entry 0 stays black.
  struct Box {
    size_t begin, end;
  };
  std::vector<Box> boxes;
  if (!entries.empty()) boxes.push_back({0, entries.size()});
  auto range = [&](const Box& b, int axis) {
    int lo = 255, hi = 0;
    for (size_t i = b.begin; i < b.end; ++i)
      lo = std::min(lo, entries[i].c[axis]), hi = std::max(hi, entries[i].c[axis]);
    return hi - lo;
  };
  while (int(boxes.size()) < colours - 1) {
    int best = -1, bestAxis = 0, bestRange = 0;
    for (size_t b = 0; b < boxes.size(); ++b) {
      if (boxes[b].end - boxes[b].begin < 2) continue;
      for (int a = 0; a < 3; ++a) {
        int r = range(boxes[b], a) * (a == 1 ? 4 : (a == 0 ? 3 : 2));
        if (r > bestRange) best = int(b), bestAxis = a, bestRange = r;
      }
    }
    if (best < 0) break;
    Box box = boxes[size_t(best)];
    std::sort(entries.begin() + long(box.begin), entries.begin() + long(box.end),
              [&](const Entry& a, const Entry& b) {
                return a.c[bestAxis] != b.c[bestAxis] ? a.c[bestAxis] < b.c[bestAxis]
                                                      : a.key() < b.key();
              });
    uint64_t total = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += entries[i].count;
    uint64_t run = 0;
    size_t cut = box.begin + 1;
    for (size_t i = box.begin; i < box.end - 1; ++i) {
      run += entries[i].count;
      cut = i + 1;
      if (run * 2 >= total) break;
    }
    boxes[size_t(best)] = {box.begin, cut};
    boxes.push_back({cut, box.end});
  }
  std::vector<std::array<int, 3>> pal(1, {0, 0, 0});
  for (const Box& b : boxes) {
    uint64_t n = 0, s[3] = {0, 0, 0};
    for (size_t i = b.begin; i < b.end; ++i) {
      n += entries[i].count;
      for (int a = 0; a < 3; ++a) s[a] += uint64_t(entries[i].c[a]) * entries[i].count;
    }
    std::array<int, 3> m{int((s[0] + n / 2) / n), int((s[1] + n / 2) / n), int((s[2] + n / 2) / n)};
    if (sprite && rgb565(m[0], m[1], m[2]) == 0) m[2] = 8;  // never the transparent value
    pal.push_back(m);
  }
  palette->assign(256, Rgb{});
  for (size_t i = 0; i < pal.size(); ++i) (*palette)[i] = rgb(pal[i][0], pal[i][1], pal[i][2]);
  // Each pixel to its nearest entry (entry 0 only for transparency in sprites).
  indices->assign(c.px.size(), 0);
  auto nearest = [&](const std::array<int, 3>& q) {
    int bestI = sprite ? 1 : 0;
    long bestD = -1;
    for (size_t i = sprite ? 1 : 0; i < pal.size(); ++i) {
      long dr = q[0] - pal[i][0], dg = q[1] - pal[i][1], db = q[2] - pal[i][2];
      long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
      if (bestD < 0 || d < bestD) bestD = d, bestI = int(i);
    }
    return uint8_t(bestI);
  };
  // The unique colours again in key order, each with its entry.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key() < b.key(); });
  std::vector<uint32_t> sortedKeys;
  std::vector<uint8_t> cacheVals;
  for (const Entry& e : entries) sortedKeys.push_back(e.key()), cacheVals.push_back(nearest(e.c));
  for (size_t i = 0; i < c.px.size(); ++i) {
    if (sprite && c.cover[i] < 0.5) continue;
    uint32_t k = uint32_t(to8(c.px[i].r) << 16 | to8(c.px[i].g) << 8 | to8(c.px[i].b));
    size_t at =
        size_t(std::lower_bound(sortedKeys.begin(), sortedKeys.end(), k) - sortedKeys.begin());
    (*indices)[i] = cacheVals[at];
  }
}

std::vector<uint8_t> tgaIndexedWith(const std::vector<uint8_t>& indices, int w, int h,
                                    const std::vector<Rgb>& palette) {
  std::vector<uint8_t> out = tgaHeader(1, w, h, 8, 0);
  for (int i = 0; i < 256; ++i) {
    Rgb p = i < int(palette.size()) ? palette[size_t(i)] : Rgb{};
    out.push_back(uint8_t(to8(p.b)));
    out.push_back(uint8_t(to8(p.g)));
    out.push_back(uint8_t(to8(p.r)));
  }
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) out.push_back(indices[size_t(y) * w + x]);
  return out;
}

std::vector<uint8_t> tgaIndexed(const Canvas& c, bool sprite) {
  std::vector<uint8_t> indices;
  std::vector<Rgb> palette;
  quantize(c, sprite, 256, &indices, &palette);
  return tgaIndexedWith(indices, c.w, c.h, palette);
}

std::vector<uint8_t> bmpIndexed(const std::vector<uint8_t>& indices, int w, int h,
                                const std::vector<Rgb>& palette) {
  int stride = (w + 3) & ~3;
  uint32_t offset = 14 + 40 + 256 * 4;
  std::vector<uint8_t> out{'B', 'M'};
  put32(out, offset + uint32_t(stride * h));
  put32(out, 0);
  put32(out, offset);
  put32(out, 40);
  put32(out, uint32_t(w));
  put32(out, uint32_t(h));
  put16(out, 1);
  put16(out, 8);
  put32(out, 0);
  put32(out, uint32_t(stride * h));
  put32(out, 2835);
  put32(out, 2835);
  put32(out, 256);
  put32(out, 0);
  for (int i = 0; i < 256; ++i) {
    Rgb p = i < int(palette.size()) ? palette[size_t(i)] : Rgb{};
    out.push_back(uint8_t(to8(p.b)));
    out.push_back(uint8_t(to8(p.g)));
    out.push_back(uint8_t(to8(p.r)));
    out.push_back(0);
  }
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) out.push_back(indices[size_t(y) * w + x]);
    for (int x = w; x < stride; ++x) out.push_back(0);
  }
  return out;
}

namespace {

uint32_t crc32Of(const uint8_t* data, size_t n, uint32_t crc = 0) {
  static uint32_t table[256];
  if (!table[1]) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  putBE32(out, uint32_t(body.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  out.insert(out.end(), typed.begin(), typed.end());
  putBE32(out, crc32Of(typed.data(), typed.size()));
}

std::vector<uint8_t> ihdr(int w, int h, int colourType) {
  std::vector<uint8_t> b;
  putBE32(b, uint32_t(w));
  putBE32(b, uint32_t(h));
  b.push_back(8);
  b.push_back(uint8_t(colourType));
  b.push_back(0);
  b.push_back(0);
  b.push_back(0);
  return b;
}

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

std::vector<uint8_t> pngIndexed(const std::vector<uint8_t>& indices, int w, int h,
                                const std::vector<Rgb>& palette) {
  std::vector<uint8_t> out(kPngSignature, kPngSignature + 8);
  chunk(out, "IHDR", ihdr(w, h, 3));
  std::vector<uint8_t> plte;
  for (int i = 0; i < 256; ++i) {
    Rgb p = i < int(palette.size()) ? palette[size_t(i)] : Rgb{};
    plte.push_back(uint8_t(to8(p.r)));
    plte.push_back(uint8_t(to8(p.g)));
    plte.push_back(uint8_t(to8(p.b)));
  }
  chunk(out, "PLTE", plte);
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), indices.begin() + long(y) * w, indices.begin() + long(y + 1) * w);
  }
  // zlib stream of stored blocks, then the Adler-32 of the raw data.
  std::vector<uint8_t> z{0x78, 0x01};
  for (size_t at = 0; at < raw.size() || at == 0;) {
    size_t n = std::min<size_t>(65535, raw.size() - at);
    bool last = at + n >= raw.size();
    z.push_back(last ? 1 : 0);
    put16(z, unsigned(n));
    put16(z, unsigned(~n & 0xFFFF));
    z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
    at += n;
    if (last) break;
  }
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
  putBE32(z, b << 16 | a);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

std::vector<uint8_t> pngRgb(const std::vector<uint8_t>& rgbBytes, int w, int h) {
  std::vector<uint8_t> out(kPngSignature, kPngSignature + 8);
  chunk(out, "IHDR", ihdr(w, h, 2));
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgbBytes.begin() + long(y) * w * 3,
               rgbBytes.begin() + long(y + 1) * w * 3);
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(size);
  compress2(z.data(), &size, raw.data(), uLong(raw.size()), 9);
  z.resize(size);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

}  // namespace art
