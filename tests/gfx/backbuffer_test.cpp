// The primitives and blends of the back buffer.
#include "gfx/backbuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A 240x320 target inside a larger block, so a write outside the picture shows in the margins.
class Canvas : public ::testing::Test {
 protected:
  static constexpr int kMargin = 240 * 4;
  static constexpr Rgb565 kGuard = 0xBEEF;
  std::vector<Rgb565> block = std::vector<Rgb565>(kScreenPixels + 2 * kMargin, kGuard);
  Rgb565* px = block.data() + kMargin;
  Rgb565* saved = nullptr;
  void SetUp() override {
    std::fill(px, px + kScreenPixels, 0);
    saved = drawTarget();
    setDrawTarget(px);
  }
  void TearDown() override { setDrawTarget(saved); }
  Rgb565 at(int x, int y) const { return px[y * 240 + x]; }
  int count(Rgb565 v) const { return static_cast<int>(std::count(px, px + kScreenPixels, v)); }
  bool marginsIntact() const {
    for (int i = 0; i < kMargin; ++i)
      if (block[i] != kGuard || block[kMargin + kScreenPixels + i] != kGuard) return false;
    return true;
  }
};

TEST_F(Canvas, HLineWritesLengthPlusOnePixels) {
  hLine(10, 5, 0, 7);
  EXPECT_EQ(at(10, 5), 7);
  EXPECT_EQ(count(7), 1);
  hLine(10, 6, -1, 8);
  EXPECT_EQ(count(8), 0);
  hLine(235, 9, 9, 9);  // runs on at the start of the next row
  EXPECT_EQ(at(239, 9), 9);
  EXPECT_EQ(at(0, 10), 9);
  EXPECT_EQ(at(4, 10), 9);
  EXPECT_EQ(count(9), 10);
  vLine(3, 300, 19, 4);
  EXPECT_EQ(count(4), 20);
  EXPECT_EQ(at(3, 319), 4);
}

TEST_F(Canvas, FillRectIncludesTheRightColumnButNotTheBottomRow) {
  std::fill(px, px + kScreenPixels, 0xFFFF);
  fillRect(50, 20, 210, 100, 0);
  EXPECT_EQ(count(0), 161 * 80);
  EXPECT_EQ(at(50, 20), 0);
  EXPECT_EQ(at(210, 99), 0);
  EXPECT_EQ(at(211, 50), 0xFFFF);
  EXPECT_EQ(at(49, 50), 0xFFFF);
  EXPECT_EQ(at(100, 100), 0xFFFF);
  EXPECT_EQ(at(100, 19), 0xFFFF);
}

TEST_F(Canvas, FillRectDegenerateCases) {
  struct Case {
    int x0, y0, x1, y1, pixels;
  };
  const Case cases[] = {
      {10, 10, 24, 17, 15 * 7},  // the score box: 15 columns, 7 rows
      {10, 10, 20, 10, 0},       // y1 == y0
      {10, 10, 9, 20, 0},        // x1 < x0
      {10, 10, 10, 20, 10},      // a one-pixel column
  };
  for (const Case& c : cases) {
    std::fill(px, px + kScreenPixels, 0);
    fillRect(c.x0, c.y0, c.x1, c.y1, 5);
    EXPECT_EQ(count(5), c.pixels) << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1;
  }
}

TEST_F(Canvas, RectOutlineDrawsTheWholeBorderCornersIncluded) {
  rectOutline(0, 0, 239, 319, 3);
  EXPECT_EQ(count(3), 2 * 240 + 2 * 318);
  for (auto [x, y] : {std::pair{0, 0}, {239, 0}, {0, 319}, {239, 319}}) EXPECT_EQ(at(x, y), 3);
  EXPECT_TRUE(marginsIntact());
}

TEST_F(Canvas, IntoVariantsRestoreTheTarget) {
  std::vector<Rgb565> other(kScreenPixels, 0);
  fillRectInto(0, 0, 1, 1, 4, other.data());
  rectOutlineInto(5, 5, 6, 6, 4, other.data());
  EXPECT_EQ(drawTarget(), px);
  EXPECT_EQ(count(4), 0);
  EXPECT_EQ(std::count(other.begin(), other.end(), 4), 2 + 4);
}

TEST_F(Canvas, ClearTargetIsAByteFill) {
  clearTarget(0x1234);
  EXPECT_EQ(count(0x3434), kScreenPixels);
  EXPECT_TRUE(marginsIntact());
}

TEST(BlendAdd, WorkedValues) {
  struct Case {
    Rgb565 a, b, expected;
  };
  const Case cases[] = {
      {0xFFFF, 0x0000, 0xF7DE}, {0x001F, 0x0000, 0x001E}, {0x4208, 0x4208, 0x8410},
      {0x8410, 0x8410, 0xF7DE}, {0xF800, 0xF800, 0xF000}, {0x0821, 0x0821, 0x0000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blendAdd(c.a, c.b), c.expected) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(blendAdd(c.b, c.a), c.expected);
  }
}

TEST(BlendAdd, MatchesThePerChannelRuleEverywhere) {
  auto rule = [](int a, int b) {
    auto ch = [](int ca, int cb, int halfMax) { return 2 * std::min(ca / 2 + cb / 2, halfMax); };
    int r = ch(a >> 11, b >> 11, 15), g = ch((a >> 5) & 63, (b >> 5) & 63, 31),
        bl = ch(a & 31, b & 31, 15);
    return static_cast<Rgb565>((r << 11) | (g << 5) | bl);
  };
  for (int a = 0; a < 65536; a += 251)
    for (int b = 0; b < 65536; b += 509)
      ASSERT_EQ(blendAdd(static_cast<Rgb565>(a), static_cast<Rgb565>(b)), rule(a, b))
          << a << " " << b;
}

TEST_F(Canvas, PlotAddSaturatesEachChannelExactly) {
  struct Case {
    Rgb565 base, add, expected;
  };
  const Case cases[] = {
      {0xF800, 0x0800, 0xF800}, {0x07E0, 0x0020, 0x07E0}, {0x001F, 0x0001, 0x001F},
      {0x0801, 0x0801, 0x1002}, {0x7BEF, 0x8410, 0xFFFF},
  };
  for (const Case& c : cases) {
    px[0] = c.base;
    plotAdd(0, 0, c.add);
    EXPECT_EQ(px[0], c.expected) << std::hex << c.base << "+" << c.add;
  }
  fillRectAdd(10, 10, 12, 12, 0x0001);  // 3 columns, 2 rows
  EXPECT_EQ(count(0x0001), 6);
}

TEST_F(Canvas, PackedTwoBitPixels) {
  plot2Xor(0, 0, 3);
  EXPECT_EQ(px[0], 0x00C0);  // the first of a group takes bits 7-6
  plot2Xor(3, 0, 1);
  EXPECT_EQ(px[0], 0x00C1);  // the fourth bits 1-0
  EXPECT_EQ(read2(0, 0), 3);
  EXPECT_EQ(read2(3, 0), 1);
  plot2Xor(0, 0, 3);
  EXPECT_EQ(read2(0, 0), 0);
  plot2Xor(1, 0, 0x7);          // not masked: reaches into the bits of the pixel before
  EXPECT_EQ(px[0], 0x0071);     // 0x01 ^ (7 << 4): bit 6 belongs to pixel 0
  fillRect2Xor(4, 0, 7, 1, 2);  // four pixels of one row: one element
  EXPECT_EQ(px[1], 0x00AA);
}

TEST_F(Canvas, FixedPointLinesFollowTheSteps) {
  lineFixed(10 << 10, 10 << 10, 20 << 10, 15 << 10, 1);
  EXPECT_EQ(count(1), 11);
  EXPECT_EQ(at(10, 10), 1);
  EXPECT_EQ(at(20, 15), 1);
  lineFixed(100 << 10, 50 << 10, 100 << 10, 50 << 10, 2);  // a single point
  EXPECT_EQ(count(2), 1);
  lineFixed(60 << 10, 80 << 10, 50 << 10, 70 << 10, 6);  // end points swapped by y
  EXPECT_EQ(at(60, 80), 6);
  EXPECT_EQ(at(50, 70), 6);
  px[240 * 30 + 30] = 0x00FF;
  lineFixedXor(30 << 10, 30 << 10, 30 << 10, 30 << 10, 0x0F0F);
  EXPECT_EQ(at(30, 30), 0x0FF0);
  lineFixedBlend(31 << 10, 31 << 10, 31 << 10, 31 << 10, 0xFFFF);
  EXPECT_EQ(at(31, 31), 0xF7DE);
}

TEST_F(Canvas, LinesClippedAtEveryEdgeWriteNothingOutside) {
  struct Case {
    int x0, y0, x1, y1;
  };
  const Case cases[] = {
      {-50, 100, 300, 100},    // left and right
      {120, -40, 120, 400},    // top and bottom
      {-100, -100, 400, 500},  // corner to corner through the picture
      {300, 10, 400, 20},      // wholly right
      {-5, 330, 250, 340},     // wholly below
      {239, 319, 260, 340},    // from the last pixel outwards
      {-2000000, -1000000, 2000000, 1000000},
  };
  for (const Case& c : cases) {
    std::fill(px, px + kScreenPixels, 0);
    int32_t x0 =
        static_cast<int32_t>(std::clamp<int64_t>(int64_t{c.x0} * 1024, INT32_MIN, INT32_MAX));
    int32_t y0 =
        static_cast<int32_t>(std::clamp<int64_t>(int64_t{c.y0} * 1024, INT32_MIN, INT32_MAX));
    int32_t x1 =
        static_cast<int32_t>(std::clamp<int64_t>(int64_t{c.x1} * 1024, INT32_MIN, INT32_MAX));
    int32_t y1 =
        static_cast<int32_t>(std::clamp<int64_t>(int64_t{c.y1} * 1024, INT32_MIN, INT32_MAX));
    lineFixed(x0, y0, x1, y1, 1);
    lineFixedXor(x0, y0, x1, y1, 1);
    lineFixedBlend(x0, y0, x1, y1, 0x0842);
    EXPECT_TRUE(marginsIntact()) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
  }
  // The visible part still follows the steps: a horizontal line through the screen covers every
  // column.
  std::fill(px, px + kScreenPixels, 0);
  lineFixed(-50 * 1024, 100 * 1024, 300 * 1024, 100 * 1024, 1);
  for (int x = 0; x < 240; ++x) ASSERT_EQ(at(x, 100), 1) << x;
}

}  // namespace
