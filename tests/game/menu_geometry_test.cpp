// The main menu's arithmetic, without a device: the orbit of its picture (coming into view, the
// scale's milestones, angles wrapping as floats, circling on at full size) and its hit rectangles.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "game/menu.h"
#include "game/sound.h"
#include "gfx/font.h"
#include "gfx/sprite.h"
#include "gfx/tga.h"
#include "modes_driver.h"
#include "shell/input.h"
#include "shell/shell.h"
#include "support/device_fixture.h"
#include "tests/game/menu_orbit.h"

namespace {

TEST(MenuOrbitTest, FirstFramesComeIntoViewFromBelow) {
  const MenuPoint expected[] = {{104, 320}, {106, 322}, {108, 325}, {111, 327}};
  MenuOrbit o = kMenuOrbitStart;
  for (int frame = 0; frame < 4; ++frame) {
    MenuPoint p = orbitPosition(o);
    EXPECT_EQ(p.x, expected[frame].x) << "menu frame " << frame;
    EXPECT_EQ(p.y, expected[frame].y) << "menu frame " << frame;
    advanceOrbit(&o);
  }
}

// The first frame count after which the scale meets the condition.
long framesUntil(bool (*met)(float)) {
  MenuOrbit o = kMenuOrbitStart;
  for (long n = 1; n < 100000; ++n) {
    advanceOrbit(&o);
    if (met(o.orbitScale)) return n;
  }
  return -1;
}

TEST(MenuOrbitTest, ScaleMilestones) {
  EXPECT_EQ(framesUntil([](float s) { return s < 0.0f; }), 3667);
  EXPECT_EQ(framesUntil([](float s) { return s <= -0.2f; }), 4334);
  EXPECT_EQ(framesUntil([](float s) { return s <= -1.0f; }), 12332);
  EXPECT_TRUE(orbitShrinking(orbitAfter(12331)));
  EXPECT_FALSE(orbitShrinking(orbitAfter(12332)));
}

TEST(MenuOrbitTest, AnglesWrapAsFloats) {
  MenuOrbit o = orbitAfter(359);
  EXPECT_EQ(o.orbitAngle, 359.0f);
  advanceOrbit(&o);
  EXPECT_EQ(o.orbitAngle, 0.0f);
  // The wobble is taken back by 360 once past it, never reset to 0.
  MenuOrbit w = kMenuOrbitStart;
  for (int i = 0; i < 1000; ++i) {
    advanceOrbit(&w);
    ASSERT_GT(w.wobbleAngle, 0.0f);
    ASSERT_LE(w.wobbleAngle, 360.0f);
  }
}

// Past its last step the scale holds and the picture keeps circling at full size: the menu
// stays alive, and the picture is seen on the screen in every turn.
TEST(MenuOrbitTest, PastTheLastStepTheScaleHoldsAndThePictureKeepsCircling) {
  MenuOrbit last = orbitAfter(12332);
  MenuOrbit o = last;
  int onScreen = 0;
  MenuPoint previous = orbitPosition(o);
  int moves = 0;
  for (int i = 0; i < 720; ++i) {
    advanceOrbit(&o);
    ASSERT_EQ(o.orbitScale, last.orbitScale);
    MenuPoint p = orbitPosition(o);
    if (p.x != previous.x || p.y != previous.y) ++moves;
    previous = p;
    if (p.x > -77 && p.x < 240 && p.y > -102 && p.y < 320) ++onScreen;
  }
  EXPECT_GT(moves, 700);
  EXPECT_GT(onScreen, 100);
  EXPECT_EQ(o.orbitAngle, std::fmod(last.orbitAngle + 720.0f, 360.0f));
}

TEST(MenuRectTest, StrictEdgesAsATable) {
  struct Case {
    int x, y, item;
  };
  const Case cases[] = {
      // effects low and high: 110 < x < 150 / 152 < x < 200, 289 < y < 299
      {111, 290, MenuEffectsLow},
      {149, 298, MenuEffectsLow},
      {110, 290, -1},
      {150, 290, -1},
      {151, 290, -1},
      {120, 289, -1},
      {120, 299, -1},
      {153, 290, MenuEffectsHigh},
      {199, 298, MenuEffectsHigh},
      {152, 290, -1},
      {200, 290, -1},
      // music low and high: 260 < y < 275
      {111, 261, MenuMusicLow},
      {149, 274, MenuMusicLow},
      {120, 260, -1},
      {120, 275, -1},
      {153, 261, MenuMusicHigh},
      {199, 274, MenuMusicHigh},
      {151, 270, -1},
      {200, 270, -1},
      // the items: 70 < x < 200
      {71, 41, MenuTraining},
      {199, 57, MenuTraining},
      {100, 40, -1},
      {100, 58, -1},
      {100, 59, -1},
      {70, 50, -1},
      {200, 50, -1},
      {100, 61, MenuVersusComputer},
      {100, 74, MenuVersusComputer},
      {100, 60, -1},
      {100, 75, -1},
      {100, 76, -1},
      {100, 77, -1},
      {100, 78, -1},
      {100, 79, -1},
      {100, 80, -1},
      {100, 81, MenuTwoPlayers},
      {100, 87, MenuTwoPlayers},
      {100, 88, -1},
      {100, 89, -1},
      {100, 90, -1},
      {100, 91, MenuExit},
      {100, 100, MenuExit},
      {199, 109, MenuExit},
      {100, 110, -1},
      {70, 100, -1},
      {200, 100, -1},
      // no stylus-down yet
      {0, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(menuItemAt(c.x, c.y), c.item) << "at (" << c.x << ", " << c.y << ")";
}

}  // namespace
