// The generated pictures as the game itself loads them (loadTga, RGB565, top row first), checked
// for what the game depends on: the arena free everywhere (also read as the intro's 256x256
// texture), sprite backgrounds 0, the cycles' bodies over their trails and facing their
// headings, the logo's lettering inside its picture, and dark places under the texts the game
// writes on the menu backdrop and the splash.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gfx/tga.h"
#include "support/device_fixture.h"

namespace {

struct Picture {
  int w = 0, h = 0;
  std::vector<uint16_t> px;
  uint16_t at(int x, int y) const { return px[size_t(y) * w + x]; }
  bool opaque(int x, int y) const { return at(x, y) != 0; }
};

int red(uint16_t v) { return v >> 11; }        // 0..31
int green(uint16_t v) { return v >> 5 & 63; }  // 0..63
int blue(uint16_t v) { return v & 31; }        // 0..31
// Brightness 0..1 from the brightest component.
double bright(uint16_t v) { return std::max({red(v) / 31.0, green(v) / 63.0, blue(v) / 31.0}); }

class PicturesTest : public DeviceTest {
 protected:
  Picture load(const char* name, int w, int h) {
    Picture p;
    p.w = w, p.h = h;
    p.px.assign(size_t(w) * h, 0xBEEF);
    EXPECT_EQ(loadTga(name, w, h, p.px.data()), 1) << name;
    return p;
  }
};

TEST_F(PicturesTest, TheArenaIsFreeEverywhereAndAGridOfSixteen) {
  Picture arena = load("grid.tga", 240, 320);
  double onLines = 0, inCells = 0;
  int lineCount = 0, cellCount = 0;
  for (int y = 0; y < 320; ++y) {
    for (int x = 0; x < 240; ++x) {
      ASSERT_LE(arena.at(x, y), 25) << x << "," << y;
      bool line = x % 16 == 8 || y % 16 == 8;
      bool cell = std::abs(x % 16 - 8) > 1 && std::abs(y % 16 - 8) > 1;
      if (line) {
        onLines += arena.at(x, y);
        ++lineCount;
      }
      if (cell) {
        inCells += arena.at(x, y);
        ++cellCount;
      }
    }
  }
  EXPECT_GT(onLines / lineCount, 4 * (inCells / cellCount) + 4);
  EXPECT_GT(inCells, 0) << "the floor between the lines is not plain black";
}

TEST_F(PicturesTest, TheArenaReadAsTheIntrosTextureIsFreeAndStillAGrid) {
  Picture texture = load("grid.tga", 256, 256);
  std::vector<double> column(16, 0);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      ASSERT_LE(texture.at(x, y), 25) << x << "," << y;
      column[x % 16] += texture.at(x, y);
    }
  // Columns stay columns (16 divides both widths); the rows of the file run across the texture.
  for (int c = 0; c < 16; ++c) {
    if (std::abs(c - 8) > 1) {
      EXPECT_GT(column[8], 3 * column[size_t(c)]) << c;
    }
  }
  int brightRows = 0;
  for (int y = 0; y < 256; ++y) {
    int lit = 0;
    for (int x = 0; x < 256; ++x) lit += texture.at(x, y) >= 11;
    brightRows += lit > 128;
  }
  EXPECT_GE(brightRows, 12) << "horizontal lines still cross the texture";
}

struct CycleFile {
  const char* name;
  bool horizontal;
  int frontX, frontY;  // +1/-1 along the heading, 0 across
  bool yellow;
};
const CycleFile kCycles[] = {
    {"kivright.tga", true, 1, 0, true}, {"kivleft.tga", true, -1, 0, true},
    {"kivup.tga", false, 0, -1, true},  {"kivdown.tga", false, 0, 1, true},
    {"airight.tga", true, 1, 0, false}, {"aileft.tga", true, -1, 0, false},
    {"aiup.tga", false, 0, -1, false},  {"aidown.tga", false, 0, 1, false}};

TEST_F(PicturesTest, EachCycleSitsOverItsTrailAndFacesItsHeading) {
  for (const CycleFile& c : kCycles) {
    SCOPED_TRACE(c.name);
    int w = c.horizontal ? 32 : 20, h = c.horizontal ? 20 : 32;
    Picture p = load(c.name, w, h);
    // In the cycle's own frame: a along the heading (0..31), b across it (0..19).
    auto px = [&](int a, int b) { return c.horizontal ? p.at(a, b) : p.at(b, a); };
    for (int b : {0, 1, 2, 17, 18, 19})
      for (int a = 0; a < 32; ++a) EXPECT_EQ(px(a, b), 0) << "transparent margin " << a << "," << b;
    // The trail is 6 pixels wide under the middle (7 to 12 across): the body covers it.
    for (int b = 7; b <= 12; ++b) {
      int covered = 0;
      for (int a = 0; a < 32; ++a) covered += px(a, b) != 0;
      EXPECT_GE(covered, 26) << "row " << b;
    }
    // The headlight, the brightest spot, is in the front quarter.
    int bestA = 0;
    double best = -1;
    long r = 0, bl = 0;
    for (int a = 0; a < 32; ++a)
      for (int b = 0; b < 20; ++b) {
        uint16_t v = px(a, b);
        if (!v) continue;
        r += red(v), bl += blue(v);
        double s = red(v) / 31.0 + green(v) / 63.0 + blue(v) / 31.0;
        if (s > best) best = s, bestA = a;
      }
    bool forward = c.frontX + c.frontY > 0;
    EXPECT_TRUE(forward ? bestA >= 24 : bestA <= 7) << "headlight at " << bestA;
    EXPECT_TRUE(c.yellow ? r > 2 * bl : bl > 2 * r) << "red " << r << ", blue " << bl;
  }
}

TEST_F(PicturesTest, TheLogosLetteringLiesInsideItsPictureOverATransparentBackground) {
  Picture logo = load("zyrn1.tga", 228, 74);
  for (int x = 0; x < 228; ++x)
    for (int y : {0, 1, 2, 71, 72, 73}) EXPECT_EQ(logo.at(x, y), 0) << x << "," << y;
  for (int y = 0; y < 74; ++y)
    for (int x : {0, 1, 2, 225, 226, 227}) EXPECT_EQ(logo.at(x, y), 0) << x << "," << y;
  // Across the middle of the letters: four letters, apart, spanning the width.
  int runs = 0, first = -1, last = -1;
  for (int x = 0; x < 228; ++x) {
    if (logo.opaque(x, 34) && (x == 0 || !logo.opaque(x - 1, 34))) ++runs;
    if (logo.opaque(x, 34)) last = x, first = first < 0 ? x : first;
  }
  EXPECT_GE(runs, 4);
  EXPECT_LT(first, 40);
  EXPECT_GT(last, 190);
  // Crisp, bright lettering: a good share of the opaque pixels are near full strength.
  int opaque = 0, vivid = 0;
  for (uint16_t v : logo.px) opaque += v != 0, vivid += v != 0 && bright(v) > 0.8;
  EXPECT_GT(opaque, 228 * 74 / 5);
  EXPECT_GT(vivid, opaque / 4);
}

TEST_F(PicturesTest, TheOrbitingPictureIsACardWithTransparentCorners) {
  Picture pub = load("pub.tga", 77, 102);
  for (auto [x, y] : {std::pair{0, 0}, {76, 0}, {0, 101}, {76, 101}, {1, 1}, {75, 100}})
    EXPECT_EQ(pub.at(x, y), 0) << x << "," << y;
  for (int x = 1; x < 76; ++x) EXPECT_NE(pub.at(x, 51), 0) << x;
  for (int y = 1; y < 101; ++y) EXPECT_NE(pub.at(38, y), 0) << y;
}

// Dark enough for the menu's blue (31) and green-grey (30000) texts to read over it.
bool dark(uint16_t v) { return red(v) <= 4 && green(v) <= 8 && blue(v) <= 6; }

TEST_F(PicturesTest, TheMenuBackdropIsDarkWhereTheMenuWritesItsTexts) {
  Picture menu = load("zyrn2.tga", 240, 320);
  // The items' area around the box, which the game fills with black itself.
  for (int y = 20; y <= 110; ++y)
    for (int x = 34; x <= 211; ++x) {
      bool box = x >= 50 && x <= 210 && y >= 20 && y <= 99;
      if (!box) {
        EXPECT_TRUE(dark(menu.at(x, y))) << x << "," << y << ": " << menu.at(x, y);
      }
    }
  // The two volume lines, "VolMU" at y 260 and "VolFX" at y 289, 22 characters from x 34.
  for (int y0 : {260, 289})
    for (int y = y0 - 2; y <= y0 + 9; ++y)
      for (int x = 32; x <= 212; ++x) EXPECT_TRUE(dark(menu.at(x, y))) << x << "," << y;
  int lit = 0;
  for (uint16_t v : menu.px) lit += bright(v) > 0.5;
  EXPECT_GT(lit, 1000) << "there is a picture around them";
}

TEST_F(PicturesTest, TheSplashIsDarkUnderTheIntrosTitle) {
  Picture splash = load("Qel.tga", 240, 320);
  // "ZYRN." in pure blue at (10, 10): five characters of 8 pixels, 7 rows.
  for (int y = 8; y < 20; ++y)
    for (int x = 8; x < 52; ++x) EXPECT_TRUE(dark(splash.at(x, y))) << x << "," << y;
}

TEST_F(PicturesTest, TheFullScreenPicturesAreNotEmpty) {
  for (const char* name : {"zyrn.tga", "zyrn2.tga", "Qel.tga"}) {
    Picture p = load(name, 240, 320);
    int lit = 0;
    for (uint16_t v : p.px) lit += bright(v) > 0.25;
    EXPECT_GT(lit, 240 * 320 / 50) << name;
  }
}

}  // namespace
