// The arena: occupancy, the trail stamps of each heading and colour set, the probe convention
// with its row wrap, points outside the map, and the stamp-and-draw operations.
#include "game/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gfx/backbuffer.h"
#include "gfx/sprite.h"
#include "gfx/tga.h"
#include "support/device_fixture.h"

namespace {

using Pixel = std::pair<int, int>;  // (column, row)

// A map with guard zones on both sides filled with an occupied value: a write outside the map
// shows in the guards, and a read outside it would find an occupied pixel.
class GuardedMap {
 public:
  static constexpr int kGuard = 2048;
  GuardedMap() : cells_(kScreenPixels + 2 * kGuard, 0xFFFF) {
    std::fill(map(), map() + kScreenPixels, 0);
  }
  Rgb565* map() { return cells_.data() + kGuard; }
  bool guardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (cells_[i] != 0xFFFF || cells_[kGuard + kScreenPixels + i] != 0xFFFF) return false;
    return true;
  }
  // Every map pixel that is not 0, as (column, row) with its value.
  std::set<Pixel> written(Rgb565 value) {
    std::set<Pixel> out;
    for (int i = 0; i < kScreenPixels; ++i)
      if (map()[i] == value) out.insert({i % kScreenW, i / kScreenW});
    return out;
  }
  int nonZero() {
    return static_cast<int>(
        std::count_if(map(), map() + kScreenPixels, [](Rgb565 p) { return p; }));
  }

 private:
  std::vector<Rgb565> cells_;
};

std::set<Pixel> block(int c0, int c1, int r0, int r1) {
  std::set<Pixel> out;
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) out.insert({c, r});
  return out;
}

std::set<Pixel> unite(std::set<Pixel> a, const std::set<Pixel>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

TEST(Occupancy, ThresholdIsAbove25) {
  struct Case {
    Rgb565 value;
    bool occupied;
  };
  const Case cases[] = {{0, false},         {24, false},          {25, false},   {26, true},
                        {kBlueTrail, true}, {kYellowTrail, true}, {0xFFFF, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(isOccupied(c.value), c.occupied) << c.value;
    GuardedMap m;
    m.map()[50 * kScreenW + 60] = c.value;
    EXPECT_EQ(probeHits(m.map(), 60, 50, 0, 0), c.occupied) << c.value;
    EXPECT_EQ(probeTrail(m.map(), 60, 50, 0, 0), c.value);
  }
}

// Each heading of each set writes exactly its pixels, relative to the position (100, 150).
TEST(TrailStamps, EachHeadingAndColourWritesItsPixelsOnly) {
  struct Case {
    bool yellow;
    int heading;
    std::set<Pixel> pixels;
  };
  const Case cases[] = {
      {true, HeadingLeft, block(113, 114, 157, 162)},
      {true, HeadingRight, block(105, 108, 157, 162)},
      {true, HeadingUp, block(107, 112, 161, 164)},
      {true, HeadingDown, block(107, 112, 155, 158)},
      {false, HeadingLeft, block(111, 112, 157, 162)},
      {false, HeadingRight, block(106, 108, 157, 162)},
      {false, HeadingUp, block(107, 112, 160, 162)},
      {false, HeadingDown, unite(block(107, 112, 150, 151), block(107, 112, 161, 162))},
  };
  for (const Case& c : cases) {
    GuardedMap m;
    if (c.yellow)
      stampYellowTrail(c.heading, 100, 150, m.map());
    else
      stampBlueTrail(c.heading, 100, 150, m.map());
    Rgb565 colour = c.yellow ? kYellowTrail : kBlueTrail;
    EXPECT_EQ(m.written(colour), c.pixels) << (c.yellow ? "yellow " : "blue ") << c.heading;
    EXPECT_EQ(m.nonZero(), static_cast<int>(c.pixels.size()));
  }
}

TEST(TrailStamps, NoHeadingStampsNothing) {
  for (int heading : {0, 5, -1, 99}) {
    GuardedMap m;
    stampYellowTrail(heading, 100, 150, m.map());
    stampBlueTrail(heading, 100, 150, m.map());
    EXPECT_EQ(m.nonZero(), 0) << heading;
    EXPECT_EQ(yellowImage(heading, nullptr, nullptr), nullptr);
    EXPECT_EQ(blueImage(heading, nullptr, nullptr), nullptr);
  }
}

TEST(TrailStamps, TenStepsRightLeaveOneUnbrokenBand) {
  GuardedMap m;
  int x = 10, y = 10;
  for (int i = 0; i < 10; ++i) {
    stepCycle(HeadingRight, &x, &y);
    stampYellowTrail(HeadingRight, x, y, m.map());
  }
  EXPECT_EQ(x, 30);
  EXPECT_EQ(m.written(kYellowTrail), block(17, 38, 17, 22));
}

// The linear index is kept inside the map: a column past 239 lands on the next row, column -1 on
// the row above.
TEST(TrailStamps, ColumnsPastTheRowWrapToTheNextRow) {
  GuardedMap m;
  stampYellowTrail(HeadingRight, 240, 100, m.map());  // columns 245-248
  EXPECT_EQ(m.written(kYellowTrail), block(5, 8, 108, 113));

  GuardedMap left;
  stampYellowTrail(HeadingLeft, -14, 100, left.map());  // columns -1 and 0
  EXPECT_EQ(left.written(kYellowTrail), unite(block(0, 0, 107, 112), block(239, 239, 106, 111)));

  GuardedMap straddle;
  stampBlueTrail(HeadingRight, 232, 100, straddle.map());  // columns 238-240
  EXPECT_EQ(straddle.written(kBlueTrail), unite(block(238, 239, 107, 112), block(0, 0, 108, 113)));
}

// Stamps reaching past the first or last pixel of the map lose those pixels and keep the rest;
// nothing outside the map is touched.
TEST(TrailStamps, PixelsOutsideTheMapAreDroppedAtEveryEdge) {
  struct Case {
    const char* edge;
    bool yellow;
    int heading, x, y;
    std::set<Pixel> kept;
  };
  const Case cases[] = {
      // Top: the blue down stamp's rows 0-1 above the map, its rows 11-12 kept.
      {"top", false, HeadingDown, 50, -5, block(57, 62, 6, 7)},
      {"top, wholly above", true, HeadingUp, 50, -40, {}},
      // Bottom: the blue up stamp at y = 312 reaches rows 322-324.
      {"bottom", false, HeadingUp, 50, 312, {}},
      {"bottom, partly", true, HeadingRight, 100, 310, block(105, 108, 317, 319)},
      // Left of the first pixel: column -1 of row 0 is before the map.
      {"left, row 0", true, HeadingLeft, -14, -7, unite(block(0, 0, 0, 5), block(239, 239, 0, 4))},
      // Right of the last pixel: columns past 239 go on to the next row, except on row 319,
      // whose next row would be row 320.
      {"right, last row", true, HeadingRight, 234, 307,
       unite(block(239, 239, 314, 319), block(0, 2, 315, 319))},
  };
  for (const Case& c : cases) {
    GuardedMap m;
    if (c.yellow)
      stampYellowTrail(c.heading, c.x, c.y, m.map());
    else
      stampBlueTrail(c.heading, c.x, c.y, m.map());
    EXPECT_TRUE(m.guardsIntact()) << c.edge;
    EXPECT_EQ(m.written(c.yellow ? kYellowTrail : kBlueTrail), c.kept) << c.edge;
  }
}

TEST(Probe, WrapsAcrossRowsAndReadsOutsideAsFree) {
  GuardedMap m;
  // The first stamp of a cycle driving right from (10, 10): columns 17-20 of rows 17-22.
  stampYellowTrail(HeadingRight, 12, 10, m.map());
  // From x = 224 the right probe (34, 6) is column 258 of row 16, that is column 18 of row 17.
  EXPECT_TRUE(probeHits(m.map(), 224, 10, 34, 6));
  EXPECT_FALSE(probeHits(m.map(), 222, 10, 34, 6));  // column 16 of row 17
  // Column -1 is the last pixel of the row above.
  m.map()[49 * kScreenW + 239] = kBlueTrail;
  EXPECT_TRUE(probeHits(m.map(), 0, 50, -1, 0));

  // Outside the map a probe reads 0 (free) although the memory around is occupied.
  struct Case {
    const char* edge;
    int x, y, dx, dy;
  };
  const Case outside[] = {
      {"above row 0", 100, -1, 0, 0},           {"before pixel 0", 0, 0, -1, 0},
      {"below the last row", 100, 288, 10, 32}, {"past the last pixel", 206, 313, 34, 6},
      {"far below", 100, 310, 3, 34},           {"far above", 50, -400, 0, 0},
  };
  for (const Case& c : outside) {
    EXPECT_EQ(probeTrail(m.map(), c.x, c.y, c.dx, c.dy), 0) << c.edge;
    EXPECT_FALSE(probeHits(m.map(), c.x, c.y, c.dx, c.dy)) << c.edge;
  }
  // The first and last pixels themselves are inside.
  m.map()[0] = 26;
  m.map()[kScreenPixels - 1] = 26;
  EXPECT_TRUE(probeHits(m.map(), 0, 0, 0, 0));
  EXPECT_TRUE(probeHits(m.map(), 205, 313, 34, 6));
}

TEST(Images, EachHeadingHasItsFileAndSize) {
  struct Case {
    int heading;
    const char* yellow;
    const char* blue;
    int w, h;
  };
  const Case cases[] = {{HeadingLeft, "kivleft.tga", "aileft.tga", 32, 20},
                        {HeadingRight, "kivright.tga", "airight.tga", 32, 20},
                        {HeadingUp, "kivup.tga", "aiup.tga", 20, 32},
                        {HeadingDown, "kivdown.tga", "aidown.tga", 20, 32}};
  for (const Case& c : cases) {
    int w = 0, h = 0;
    EXPECT_STREQ(yellowImage(c.heading, &w, &h), c.yellow);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_STREQ(blueImage(c.heading, &w, &h), c.blue);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

// The operations on a booted device, which reads the generated pictures.
class StampAndDrawTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    SpriteDest = backBuffer;
    std::fill(backBuffer, backBuffer + kScreenPixels, 7);
  }
  // What drawing the picture at (x, y) over a screen of 7s gives.
  std::vector<Rgb565> expectedPicture(const char* name, int w, int h, int x, int y) {
    std::vector<Rgb565> pixels(640, 0), screen(kScreenPixels, 7);
    EXPECT_EQ(loadTga(name, w, h, pixels.data()), 1) << name;
    Sprite s;
    makeSprite(&s, w, h, w, pixels.data());
    s.x = x;
    s.y = y;
    Rgb565* saved = SpriteDest;
    SpriteDest = screen.data();
    drawSprite(&s);
    SpriteDest = saved;
    releaseSprite(&s);
    return screen;
  }
  std::vector<Rgb565> shown() {
    return std::vector<Rgb565>(backBuffer, backBuffer + kScreenPixels);
  }
};

TEST_F(StampAndDrawTest, StampsTheMapAndDrawsThePictureAtThePosition) {
  GuardedMap m;
  stampAndDrawYellowCycle(HeadingRight, 100, 150, m.map());
  EXPECT_EQ(m.written(kYellowTrail), block(105, 108, 157, 162));
  EXPECT_EQ(m.nonZero(), 24);
  std::vector<Rgb565> expected = expectedPicture("kivright.tga", 32, 20, 100, 150);
  EXPECT_EQ(shown(), expected);
  EXPECT_NE(expected, std::vector<Rgb565>(kScreenPixels, 7)) << "the picture draws something";

  std::fill(backBuffer, backBuffer + kScreenPixels, 7);
  GuardedMap b;
  stampAndDrawBlueCycle(HeadingDown, 100, 150, b.map());
  EXPECT_EQ(b.written(kBlueTrail), unite(block(107, 112, 150, 151), block(107, 112, 161, 162)));
  EXPECT_EQ(shown(), expectedPicture("aidown.tga", 20, 32, 100, 150));
}

TEST_F(StampAndDrawTest, NoHeadingStampsAndDrawsNothing) {
  for (int heading : {0, 5}) {
    GuardedMap m;
    stampAndDrawYellowCycle(heading, 100, 150, m.map());
    stampAndDrawBlueCycle(heading, 100, 150, m.map());
    EXPECT_EQ(m.nonZero(), 0);
    EXPECT_EQ(shown(), std::vector<Rgb565>(kScreenPixels, 7));
  }
}

TEST_F(StampAndDrawTest, NewMapHoldsTheArenaPicture) {
  Rgb565* map = newTrailMap();
  ASSERT_NE(map, nullptr);
  std::vector<Rgb565> grid(kScreenPixels, 0);
  ASSERT_EQ(loadTga("grid.tga", kScreenW, kScreenH, grid.data()), 1);
  EXPECT_TRUE(std::equal(grid.begin(), grid.end(), map));
  freeTrailMap(map);
}

// A device whose folder lacks the pictures: the map is a black, free arena and a cycle whose
// picture is missing is stamped but not drawn.
TEST_F(StampAndDrawTest, MissingPicturesGiveAFreeArenaAndInvisibleCycles) {
  DeviceOptions o;
  o.root = makeTempDir();
  start(o);
  SpriteDest = backBuffer;
  std::fill(backBuffer, backBuffer + kScreenPixels, 7);
  Rgb565* map = newTrailMap();
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(std::all_of(map, map + kScreenPixels, [](Rgb565 p) { return p == 0; }));
  stampAndDrawBlueCycle(HeadingLeft, 100, 150, map);
  EXPECT_TRUE(probeHits(map, 100, 150, 11, 7));
  EXPECT_EQ(shown(), std::vector<Rgb565>(kScreenPixels, 7));
  freeTrailMap(map);
}

}  // namespace
