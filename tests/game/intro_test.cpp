// The match intro: the mapping's arithmetic, the texture's wrap, the animation's state, and the
// sequence on a booted device with its tap rule.
#include "game/intro.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/font.h"
#include "gfx/tga.h"
#include "shell/input.h"
#include "shell/shell.h"
#include "support/device_fixture.h"

namespace {

// ---- the arithmetic ------------------------------------------------------------------------

TEST(IntroMappingTest, WorkedValues) {
  struct Case {
    float angle, zoom;
    IntroMapping m;
  };
  const Case cases[] = {
      {0.0f, 30.0f, {161792, 100352, 161792, 161792, -256, 0, 0, 192}},
      {2.0f, 30.0f, {160701, 99298, 162845, 160701, -255, 8, 6, 191}},
  };
  for (const Case& c : cases) {
    IntroMapping m = introMapping(c.angle, c.zoom);
    SCOPED_TRACE("angle " + std::to_string(c.angle) + " zoom " + std::to_string(c.zoom));
    EXPECT_EQ(m.uTop, c.m.uTop);
    EXPECT_EQ(m.vTop, c.m.vTop);
    EXPECT_EQ(m.uBottom, c.m.uBottom);
    EXPECT_EQ(m.vBottom, c.m.vBottom);
    EXPECT_EQ(m.columnStepU, c.m.columnStepU);
    EXPECT_EQ(m.columnStepV, c.m.columnStepV);
    EXPECT_EQ(m.rowStepU, c.m.rowStepU);
    EXPECT_EQ(m.rowStepV, c.m.rowStepV);
  }
}

// Whatever the angle and the zoom, the screen's centre shows the texture's centre (to within the
// truncation of the steps).
TEST(IntroMappingTest, TheCentreOfTheScreenShowsTheCentreOfTheTexture) {
  for (int angle = 0; angle < 360; angle += 7) {
    for (int zoom = 10; zoom <= 300; zoom += 29) {
      IntroMapping m = introMapping(static_cast<float>(angle), static_cast<float>(zoom));
      int32_t u = m.uTop + 120 * m.columnStepU + 160 * m.rowStepU;
      int32_t v = m.vTop + 120 * m.columnStepV + 160 * m.rowStepV;
      EXPECT_NEAR(u / 1024.0, 128.0, 1.0) << "angle " << angle << " zoom " << zoom;
      EXPECT_NEAR(v / 1024.0, 128.0, 1.0) << "angle " << angle << " zoom " << zoom;
    }
  }
}

// A texture whose every texel holds its own index shows, at each pixel, which texel it read.
std::vector<Rgb565> indexTexture() {
  std::vector<Rgb565> t(kGridTexels);
  for (int i = 0; i < kGridTexels; ++i) t[i] = static_cast<Rgb565>(i);
  return t;
}
int texel(int column, int row) { return row * 256 + column; }

TEST(IntroFrameTest, AtAngleZeroEachRowRunsLeftwardsThroughTheTexture) {
  std::vector<Rgb565> texture = indexTexture(), out(kScreenPixels, 0xDEAD);
  drawIntroFrame(introMapping(0.0f, 30.0f), texture.data(), out.data());
  auto at = [&](int x, int y) { return out[y * 240 + x]; };
  EXPECT_EQ(at(0, 0), texel(158, 98));
  EXPECT_EQ(at(1, 0), texel(157, 98));  // a quarter texel per pixel, leftwards
  EXPECT_EQ(at(4, 0), texel(157, 98));
  EXPECT_EQ(at(5, 0), texel(156, 98));
  EXPECT_EQ(at(239, 0), texel(98, 98));  // 161792 - 239 * 256 = 100608
  EXPECT_EQ(at(0, 5), texel(158, 98));   // 100352 + 5 * 192 = 101312
  EXPECT_EQ(at(0, 6), texel(158, 99));
  EXPECT_EQ(at(120, 160), texel(128, 128));
  for (Rgb565 p : out) ASSERT_NE(p, 0xDEAD);  // every pixel written
}

TEST(IntroFrameTest, TheTextureWrapsBothWays) {
  // Zoom 300 at angle 0: the top-left corner lies at texel (428, -172). The row wraps to 84 and
  // the column past 255 runs into the next row: row 85, column 172.
  std::vector<Rgb565> texture = indexTexture(), out(kScreenPixels);
  IntroMapping m = introMapping(0.0f, 300.0f);
  ASSERT_EQ(m.uTop, 428 * 1024);
  ASSERT_EQ(m.vTop, -172 * 1024);
  drawIntroFrame(m, texture.data(), out.data());
  EXPECT_EQ(out[0], texel(172, 85));
}

TEST(IntroAnimationTest, AngleAndZoomGrowByOneEachFrame) {
  IntroAnimation a = kIntroStart;
  for (int n = 0; n < 268; ++n) {
    advanceIntro(&a);
    ASSERT_EQ(a.gridAngle, 3.0f + n) << "after frame " << n;
    ASSERT_EQ(a.gridZoom, 31.0f + n) << "after frame " << n;
  }
}

TEST(IntroAnimationTest, BoundsReverseTheZoomOnlyWhenMetExactly) {
  IntroAnimation a = kIntroStart;
  for (int n = 0; n < 270; ++n) advanceIntro(&a);
  EXPECT_EQ(a.gridZoom, 300.0f);
  EXPECT_EQ(a.zoomStep, -1.0f);
  advanceIntro(&a);
  EXPECT_EQ(a.gridZoom, 299.0f);
  for (int n = 0; n < 289; ++n) advanceIntro(&a);
  EXPECT_EQ(a.gridZoom, 10.0f);
  EXPECT_EQ(a.zoomStep, 1.0f);

  IntroAnimation off = {0.0f, 10.5f, -1.0f};  // never meets 10 exactly: no reversal
  advanceIntro(&off);
  advanceIntro(&off);
  EXPECT_EQ(off.gridZoom, 8.5f);
  EXPECT_EQ(off.zoomStep, -1.0f);
}

TEST(IntroAnimationTest, TheAngleBecomesZeroAt360) {
  IntroAnimation a = kIntroStart;
  for (int n = 0; n < 357; ++n) advanceIntro(&a);
  EXPECT_EQ(a.gridAngle, 359.0f);
  advanceIntro(&a);
  EXPECT_EQ(a.gridAngle, 0.0f);
}

// ---- the sequence on a booted device -------------------------------------------------------

struct IntroRun {
  uint64_t frames = 0;  // presented by the intro
  uint32_t clock = 0;   // the virtual clock at its end
  bool limitReached = false;
  bool tapPendingAfter = false;
};

class IntroTest : public DeviceTest {
 protected:
  // Boots afresh and plays the intro with this script, stopping at the frame limit if one is set.
  IntroRun play(const std::string& script, uint64_t maxFrames = 0) {
    DeviceOptions o;
    o.script = script;
    if (maxFrames) o.maxFrames = maxFrames;
    start(o);
    IntroRun r;
    uint64_t before = frames();
    try {
      playMatchIntro();
    } catch (const FrameLimitReached&) {
      r.limitReached = true;
    }
    r.frames = frames() - before;
    r.clock = host().clock().peek();
    r.tapPendingAfter = takeTap();
    return r;
  }
  std::vector<uint16_t> picture(const char* name, int w = 240, int h = 320) {
    std::vector<uint16_t> p(static_cast<size_t>(w) * h);
    EXPECT_EQ(loadTga(name, w, h, p.data()), 1) << name;
    return p;
  }
};

TEST_F(IntroTest, WithoutATapItEndsOnTheGridPictureWithTheTickerJustReset) {
  IntroRun r = play("");
  EXPECT_FALSE(r.limitReached);
  // Splash, splash with its text, at least a second's worth of animation, the grid picture.
  EXPECT_GT(r.frames, 3u + 60u);
  EXPECT_FALSE(r.tapPendingAfter);
  EXPECT_LE(tickerElapsed(), 2);
  std::vector<uint16_t> grid = picture("grid.tga");
  EXPECT_TRUE(screen() == grid);
  EXPECT_TRUE(std::equal(grid.begin(), grid.end(), backBuffer));
}

TEST_F(IntroTest, TheSplashThenItsTextThenTheFirstAnimationFrame) {
  ASSERT_EQ(frames(), 0u);
  std::vector<uint16_t> splash = picture("Qel.tga");
  play("", 1);
  EXPECT_TRUE(screen() == splash);

  play("", 2);
  std::vector<Rgb565> text(kScreenPixels, 0);
  drawTextInto("ZYRN.", 10, 10, 1, text.data(), 240);
  std::vector<uint16_t> shown = screen();
  int textPixels = 0;
  for (int i = 0; i < kScreenPixels; ++i) {
    if (text[i]) {
      ++textPixels;
      EXPECT_EQ(shown[i], 31) << "pixel " << i % 240 << ", " << i / 240;
    } else {
      EXPECT_EQ(shown[i], splash[i]) << "pixel " << i % 240 << ", " << i / 240;
    }
  }
  EXPECT_GT(textPixels, 20);

  play("", 3);
  std::vector<uint16_t> texture = picture("grid.tga", 256, 256);
  std::vector<Rgb565> expected(kScreenPixels);
  drawIntroFrame(introMapping(2.0f, 30.0f), texture.data(), expected.data());
  EXPECT_TRUE(screen() == expected);
  EXPECT_EQ(introAnimation.gridAngle, 2.0f);  // the limit came before the first advance
  EXPECT_EQ(introAnimation.gridZoom, 30.0f);
}

TEST_F(IntroTest, StateAfterFrameN) {
  for (int n : {0, 1, 5, 40}) {
    // Animation frame n is presented as the intro's frame 3 + n; stop one frame later.
    IntroRun r = play("", 3 + n + 1);
    ASSERT_TRUE(r.limitReached) << n;
    EXPECT_EQ(introAnimation.gridAngle, 3.0f + n) << "after frame " << n;
    EXPECT_EQ(introAnimation.gridZoom, 31.0f + n) << "after frame " << n;
    EXPECT_EQ(introAnimation.zoomStep, 1.0f);
  }
}

TEST_F(IntroTest, ATapMadeBeforeTheEndIsTakenAndHoldsTheGridOneSecondMore) {
  IntroRun plain = play("");
  const uint64_t n = plain.frames;
  struct Case {
    std::string script;
    uint64_t frames;
    bool pendingAfter;
    bool held;
  };
  const Case cases[] = {
      // the tap that chose the mode, pending from the start
      {"0 tap 100 50\n", n + 1, false, true},
      // during the splash
      {"1 tap 100 50\n", n + 1, false, true},
      // in the messages of the last animation frame: still before the take
      {std::to_string(n - 1) + " tap 100 50\n", n + 1, false, true},
      // in the messages of the last frame: after the take, left for the match
      {std::to_string(n) + " tap 100 50\n", n, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    IntroRun r = play(c.script);
    EXPECT_EQ(r.frames, c.frames);
    EXPECT_EQ(r.tapPendingAfter, c.pendingAfter);
    if (c.held)
      EXPECT_GE(r.clock, plain.clock + 1000);
    else
      EXPECT_EQ(r.clock, plain.clock);
  }
}

}  // namespace

// drawIntroFrame may take a vector path; it must show what the one-pixel walk shows, texel for
// texel (the index texture), in every frame the animation reaches and at hand-made extremes.
TEST(IntroFrameTest, TheFastPathDrawsEveryFrameAsThePlainWalk) {
  std::vector<Rgb565> texture = indexTexture(), fast(kScreenPixels), plain(kScreenPixels);
  std::vector<IntroMapping> mappings;
  // Angle and zoom both move by one a frame: 720 frames reach every angle with the zoom both
  // rising and falling, through both bounds (10 and 300).
  IntroAnimation a = kIntroStart;
  for (int n = 0; n < 1200; ++n, advanceIntro(&a))
    mappings.push_back(introMapping(a.gridAngle, a.gridZoom));
  for (int angle = 0; angle < 360; angle += 15)
    for (float zoom : {0.0f, 1.0f, 10.0f, 300.0f, 1000.0f})
      mappings.push_back(introMapping(static_cast<float>(angle), zoom));
  // Corners far off the texture in each direction, steps of each sign and none.
  for (int32_t corner : {-3'000'000, -1025, -1024, -1, 0, 1023, 262'143, 3'000'000})
    for (int32_t step : {-5000, -1, 0, 1, 1024, 5000}) {
      IntroMapping m{corner, -corner / 2, 0, 0, step, -step, step / 3, 2 * step};
      mappings.push_back(m);
    }
  for (const IntroMapping& m : mappings) {
    drawIntroFrame(m, texture.data(), fast.data());
    drawIntroFramePlain(m, texture.data(), plain.data());
    ASSERT_EQ(fast, plain) << "uTop " << m.uTop << " vTop " << m.vTop << " steps " << m.columnStepU
                           << ' ' << m.columnStepV << ' ' << m.rowStepU << ' ' << m.rowStepV;
  }
}
