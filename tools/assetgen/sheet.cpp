// The contact sheet: every picture of a folder at twice its size, converted to RGB565 the way the
// game converts it, sprites over a dark checker so their transparent 0 shows, each named below.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "art.h"
#include "image.h"

namespace art {
namespace {

struct Picture {
  std::string name;
  int w = 0, h = 0;
  std::vector<uint16_t> px;  // RGB565, top row first
  bool sprite = false;
};

bool readTga(const std::string& path, Picture* p) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 18) return false;
  p->w = b[12] | b[13] << 8;
  p->h = b[14] | b[15] << 8;
  size_t n = size_t(p->w) * p->h;
  p->px.assign(n, 0);
  bool indexed = b[2] == 1;
  if (b.size() < (indexed ? 786 + n : 18 + 2 * n)) return false;
  for (int y = 0; y < p->h; ++y) {
    size_t row = size_t(p->h - 1 - y) * p->w;  // bottom row first in the file
    for (int x = 0; x < p->w; ++x) {
      uint16_t v;
      if (indexed) {
        const uint8_t* e = &b[18 + 3 * size_t(b[786 + row + x])];
        v = rgb565(e[2], e[1], e[0]);
      } else {
        unsigned raw = b[18 + 2 * (row + x)] | b[19 + 2 * (row + x)] << 8;
        v = uint16_t(((raw >> 5) << 6 | (raw & 0x1F)) & 0xFFFF);
      }
      p->px[size_t(y) * p->w + x] = v;
    }
  }
  return true;
}

// A 5x7 font for the labels: lower-case letters, digits, the dot and the dash; upper-case
// letters are drawn as lower-case ones.
const char* glyph(char c) {
  struct Glyph {
    char c;
    const char* rows;
  };
  static const Glyph glyphs[] = {
      {'a', "...........###.....#.#####...#.####"}, {'b', "#....#....####.#...##...##...#####."},
      {'c', "...........#####....#....#.....####"}, {'d', "....#....#.#####...##...##...#.####"},
      {'e', "...........###.#...#######.....###."}, {'f', "..##..#...####..#....#....#....#..."},
      {'g', "...........#####...#.####....#.###."}, {'h', "#....#....####.#...##...##...##...#"},
      {'i', "..#........##....#....#....#...###."}, {'j', "...#........##....#....#.#..#..##.."},
      {'k', "#....#....#..#.#.#..##...#.#..#..#."}, {'l', ".##....#....#....#....#....#...###."},
      {'m', "..........##.#.#.#.##.#.##.#.##.#.#"}, {'n', "..........####.#...##...##...##...#"},
      {'o', "...........###.#...##...##...#.###."}, {'p', "..........####.#...#####.#....#...."},
      {'q', "...........#####...#.####....#....#"}, {'r', "..........#.##.##..##....#....#...."},
      {'s', "...........#####.....###.....#####."}, {'t', ".#....#...####..#....#....#..#..##."},
      {'u', "..........#...##...##...##..##.##.#"}, {'v', "..........#...##...##...#.#.#...#.."},
      {'w', "..........#...##.#.##.#.##.#.#.#.#."}, {'x', "..........#...#.#.#...#...#.#.#...#"},
      {'y', "..........#...##...#.####....#.###."}, {'z', "..........#####...#...#...#...#####"},
      {'0', ".###.#...##..###.#.###..##...#.###."}, {'1', "..#...##....#....#....#....#...###."},
      {'2', ".###.#...#....#...#...#...#...#####"}, {'3', "#####...#...#.....#.....##...#.###."},
      {'4', "...#...##..#.#.#..#.#####...#....#."}, {'5', "######....####.....#....##...#.###."},
      {'6', "..##..#...#....####.#...##...#.###."}, {'7', "#####....#...#...#...#....#....#..."},
      {'8', ".###.#...##...#.###.#...##...#.###."}, {'9', ".###.#...##...#.####....#...#..##.."},
      {'.', "..........................##...##.."}, {'-', "...............#####..............."},
  };
  if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const Glyph& g : glyphs)
    if (g.c == c) return g.rows;
  return "...................................";
}

struct Sheet {
  int w, h;
  std::vector<uint8_t> rgb;
  void set(int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
  }
  void text(int x, int y, const std::string& s) {
    for (char c : s) {
      const char* g = glyph(c);
      for (int k = 0; k < 35 && g[k]; ++k)
        if (g[k] == '#')
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
              set(x + (k % 5) * 2 + dx, y + (k / 5) * 2 + dy, 220, 220, 230);
      x += 12;
    }
  }
  void picture(int x0, int y0, const Picture& p) {
    for (int y = 0; y < p.h * 2; ++y)
      for (int x = 0; x < p.w * 2; ++x) {
        uint16_t v = p.px[size_t(y / 2) * p.w + x / 2];
        if (v == 0 && p.sprite) {
          int shade = ((x / 8 + y / 8) % 2) ? 40 : 28;
          set(x0 + x, y0 + y, shade, shade, shade + 6);
          continue;
        }
        int r = (v >> 11) * 255 / 31, g = (v >> 5 & 63) * 255 / 63, b = (v & 31) * 255 / 31;
        set(x0 + x, y0 + y, r, g, b);
      }
  }
};

}  // namespace

bool contactSheet(const std::string& folder, const std::string& pngPath) {
  const char* screens[] = {"zyrn.tga", "zyrn2.tga", "Qel.tga", "grid.tga"};
  const char* sprites[] = {"zyrn1.tga", "pub.tga",     "kivleft.tga", "kivright.tga",
                           "kivup.tga", "kivdown.tga", "aileft.tga",  "airight.tga",
                           "aiup.tga",  "aidown.tga"};
  const int gap = 24, label = 26;
  Sheet s{4 * 480 + 5 * gap, gap + 640 + label + gap + 204 + label + gap, {}};
  s.rgb.assign(size_t(s.w) * s.h * 3, 16);
  int x = gap;
  for (const char* name : screens) {
    Picture p;
    if (!readTga(folder + "/" + name, &p)) {
      std::fprintf(stderr, "zyrn_assetgen: cannot read %s/%s\n", folder.c_str(), name);
      return false;
    }
    s.picture(x, gap, p);
    s.text(x, gap + 640 + 8, name);
    x += 480 + gap;
  }
  x = gap;
  int y = gap + 640 + label + gap;
  for (const char* name : sprites) {
    Picture p;
    p.sprite = true;
    if (!readTga(folder + "/" + name, &p)) {
      std::fprintf(stderr, "zyrn_assetgen: cannot read %s/%s\n", folder.c_str(), name);
      return false;
    }
    s.picture(x, y, p);
    s.text(x, y + p.h * 2 + 8, name);
    x += std::max(p.w * 2, 12 * int(std::string(name).size())) + gap;
  }
  std::vector<uint8_t> png = pngRgb(s.rgb, s.w, s.h);
  std::FILE* f = std::fopen(pngPath.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace art
