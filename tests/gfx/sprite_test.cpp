// Sprites: the row-skip table, clipping at the four edges, mirrored rows, every pixel mode and
// the flags' precedence, flicker, and the two further drawing operations.
#include "gfx/sprite.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gfx/backbuffer.h"
#include "gfx_support.h"
#include "platform/crt.h"

namespace {

constexpr Rgb565 kPaper = 0x0841;

// A width x height image whose pixel values are all different and non-zero, except that row r
// starts with (r * 3) % (width + 1) transparent pixels (some rows wholly transparent when that
// reaches the width) and has one transparent pixel in its middle.
std::vector<Rgb565> makeImage(int width, int height, int pitch) {
  std::vector<Rgb565> img(static_cast<size_t>(pitch) * height, 0xBAD0);  // padding is not 0
  for (int r = 0; r < height; ++r) {
    const int lead = (r * 3) % (width + 1);
    for (int c = 0; c < width; ++c) {
      Rgb565 v = static_cast<Rgb565>(0x1000 + r * 64 + c);
      if (c < lead || (c == width / 2 && r % 2)) v = 0;
      img[static_cast<size_t>(r) * pitch + c] = v;
    }
  }
  return img;
}

// What a sprite should show: image pixel (c, r) lands on screen column x + c (x + width - 1 - c
// when mirrored) and row y + r, shown when it is not 0 and lands in columns 0-238, rows 0-318.
std::vector<Rgb565> expectedScreen(const std::vector<Rgb565>& img, int width, int height, int pitch,
                                   int x, int y, bool mirrored,
                                   const std::function<Rgb565(Rgb565 p, Rgb565 under)>& mode) {
  Canvas c(kPaper);
  for (int r = 0; r < height; ++r)
    for (int col = 0; col < width; ++col) {
      const Rgb565 p = img[static_cast<size_t>(r) * pitch + col];
      const long long sx = static_cast<long long>(x) + (mirrored ? width - 1 - col : col);
      const long long sy = static_cast<long long>(y) + r;
      if (!p || sx < 0 || sx > 238 || sy < 0 || sy > 318) continue;
      c.at(static_cast<int>(sx), static_cast<int>(sy)) =
          mode(p, c.at(static_cast<int>(sx), static_cast<int>(sy)));
    }
  return c.pixels();
}

Rgb565 plainMode(Rgb565 p, Rgb565) { return p; }

class SpriteTest : public ::testing::Test {
 protected:
  void SetUp() override { SpriteDest = screen_.data(); }
  void TearDown() override {
    EXPECT_TRUE(screen_.guardsIntact());
    SpriteDest = nullptr;
    SpriteBlendSource = nullptr;
  }
  Canvas screen_{kPaper};
};

TEST_F(SpriteTest, MakeFillsTheRowSkipTable) {
  const int w = 8, h = 4, pitch = 10;
  std::vector<Rgb565> img(pitch * h, 0x7777);
  // Row 0 opaque from column 0, row 1 from 3, row 2 all transparent, row 3 only its last pixel.
  for (int c = 0; c < 3; ++c) img[pitch + c] = 0;
  for (int c = 0; c < w; ++c) img[2 * pitch + c] = 0;
  for (int c = 0; c < w - 1; ++c) img[3 * pitch + c] = 0;
  Sprite s;
  makeSprite(&s, w, h, pitch, img.data());
  EXPECT_EQ(s.width, w);
  EXPECT_EQ(s.height, h);
  EXPECT_EQ(s.pitch, pitch);
  EXPECT_EQ(s.x, 50);
  EXPECT_EQ(s.y, 50);
  EXPECT_EQ(s.flags, 0u);
  EXPECT_EQ(s.pixels, img.data());
  ASSERT_NE(s.rowSkip, nullptr);
  EXPECT_EQ(std::vector<int32_t>(s.rowSkip, s.rowSkip + h), (std::vector<int32_t>{0, 3, 8, 7}));
  releaseSprite(&s);
  EXPECT_EQ(s.rowSkip, nullptr);
  EXPECT_EQ(s.pixels, nullptr);
  EXPECT_EQ(img[0], 0x7777);  // the image stays its owner's

  Sprite e;
  initSprite(&e);
  EXPECT_EQ(e.width, 0);
  EXPECT_EQ(e.rowSkip, nullptr);
  EXPECT_EQ(e.pixels, nullptr);
  EXPECT_EQ(e.x, 50);
  EXPECT_EQ(e.y, 50);
  drawSprite(&e);  // draws nothing
  EXPECT_EQ(screen_.countNot(kPaper), 0);
}

struct PlaceCase {
  const char* name;
  int x, y;
  bool mirrored;
};
void PrintTo(const PlaceCase& c, std::ostream* os) {
  *os << c.name << " at (" << c.x << ", " << c.y << ")" << (c.mirrored ? " mirrored" : "");
}
class SpriteClipping : public SpriteTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(SpriteClipping, ShowsExactlyTheImagePixelsOnScreen) {
  const PlaceCase p = GetParam();
  const int w = 32, h = 20, pitch = 40;  // a view into a wider image: rows are `pitch` apart
  std::vector<Rgb565> img = makeImage(w, h, pitch);
  Sprite s;
  makeSprite(&s, w, h, pitch, img.data());
  s.x = p.x;
  s.y = p.y;
  if (p.mirrored) s.flags = SpriteMirror;
  drawSprite(&s);
  EXPECT_EQ(screen_.pixels(), expectedScreen(img, w, h, pitch, p.x, p.y, p.mirrored, plainMode));
  for (int y = 0; y < kScreenH; ++y) ASSERT_EQ(screen_.at(239, y), kPaper);
  for (int x = 0; x < kScreenW; ++x) ASSERT_EQ(screen_.at(x, 319), kPaper);
  releaseSprite(&s);
}

std::vector<PlaceCase> placeCases() {
  const PlaceCase base[] = {
      {"Inside", 50, 50, false},
      {"RightEdge220", 220, 100, false},
      {"RightEdge208", 208, 100, false},
      {"LeftEdge", -5, 100, false},
      {"LeftFar", -31, 100, false},
      {"TopEdge", 100, -7, false},
      {"BottomEdge", 100, 310, false},
      {"TopLeftCorner", -9, -9, false},
      {"BottomRightCorner", 225, 305, false},
      {"JustOffRight", 239, 100, false},
      {"JustOffLeft", -32, 100, false},
      {"JustOffBottom", 100, 319, false},
      {"JustOffTop", 100, -20, false},
      {"FarAway", 1 << 30, -(1 << 30), false},
  };
  std::vector<PlaceCase> out;
  for (const PlaceCase& c : base) {
    out.push_back(c);
    out.push_back({c.name, c.x, c.y, true});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Sprite, SpriteClipping, ::testing::ValuesIn(placeCases()),
                         [](const auto& info) {
                           return std::string(info.param.name) +
                                  (info.param.mirrored ? "Mirrored" : "");
                         });

TEST_F(SpriteTest, EdgeColumnsAndRowsOfAFullSprite) {
  std::vector<Rgb565> img(32 * 20, 0x00F0);
  Sprite s;
  makeSprite(&s, 32, 20, 32, img.data());
  auto columns = [&]() {
    std::vector<int> cols;
    for (int x = 0; x < kScreenW; ++x)
      if (screen_.at(x, s.y < 0 ? 0 : s.y) == 0x00F0) cols.push_back(x);
    return cols;
  };
  s.x = 220;
  s.y = 100;
  drawSprite(&s);
  std::vector<int> c = columns();
  EXPECT_EQ(c.size(), 19u);
  EXPECT_EQ(c.front(), 220);
  EXPECT_EQ(c.back(), 238);
  screen_ = Canvas(kPaper);
  SpriteDest = screen_.data();
  s.x = 208;
  drawSprite(&s);
  c = columns();
  EXPECT_EQ(c.front(), 208);
  EXPECT_EQ(c.back(), 238);  // the image's last column falls on 239: not drawn
  screen_ = Canvas(kPaper);
  SpriteDest = screen_.data();
  s.x = 10;
  s.y = 310;
  drawSprite(&s);
  for (int y = 305; y < 320; ++y) EXPECT_EQ(screen_.at(10, y) == 0x00F0, y >= 310 && y <= 318) << y;
  releaseSprite(&s);
}

TEST_F(SpriteTest, MirroredRows) {
  std::vector<Rgb565> img(32, 0);
  for (int c = 0; c < 32; ++c) img[c] = static_cast<Rgb565>(100 + c);
  Sprite s;
  makeSprite(&s, 32, 1, 32, img.data());
  s.x = 10;
  s.y = 5;
  s.flags = SpriteMirror;
  drawSprite(&s);
  EXPECT_EQ(screen_.at(41, 5), 100);  // image column 0
  EXPECT_EQ(screen_.at(10, 5), 131);  // image column 31
  releaseSprite(&s);
}

TEST_F(SpriteTest, MirroredAcrossTheRightEdgeKeepsTheOpaquePixelsOnScreen) {
  // Every row starts with 6 transparent pixels; mirrored at x = 220 the on-screen part is image
  // columns 13 to 31, all opaque: all 19 columns 220..238 must show.
  std::vector<Rgb565> img(32 * 4, 0x4321);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) img[r * 32 + c] = 0;
  Sprite s;
  makeSprite(&s, 32, 4, 32, img.data());
  s.x = 220;
  s.y = 0;
  s.flags = SpriteMirror;
  drawSprite(&s);
  for (int r = 0; r < 4; ++r)
    for (int x = 220; x <= 238; ++x) EXPECT_EQ(screen_.at(x, r), 0x4321) << x << "," << r;
  releaseSprite(&s);
}

// A sprite whose image is part of the screen it is drawn into, a few pixels beside where it
// lands: every pixel is read as the row walk left it, one pixel after another, whatever the
// overlap, as when each opaque pixel is stored by itself.
TEST_F(SpriteTest, AnImageInsideItsOwnDestinationIsReadPixelByPixel) {
  for (int offset : {-17, -3, -1, 1, 2, 5, 9, 16, 240, 241}) {
    for (bool mirrored : {false, true}) {
      for (int i = 0; i < kScreenPixels; ++i)
        screen_.data()[i] = static_cast<Rgb565>(i % 7 == 0 ? 0 : i * 13 + 1);
      std::vector<Rgb565> expected = screen_.pixels();
      const int w = 50, h = 12, x = 60, y = 40;
      const int imageAt = y * kScreenW + x + offset;  // the image's first pixel on the screen
      Sprite s;
      makeSprite(&s, w, h, kScreenW, screen_.data() + imageAt);
      s.x = x;
      s.y = y;
      if (mirrored) s.flags = SpriteMirror;
      for (int r = 0; r < h; ++r)
        for (int t = s.rowSkip[r]; t < w; ++t) {
          const Rgb565 p = expected[imageAt + r * kScreenW + t];
          if (p) expected[(y + r) * kScreenW + (mirrored ? x + w - 1 - t : x + t)] = p;
        }
      drawSprite(&s);
      EXPECT_TRUE(screen_.pixels() == expected) << "offset " << offset << " mirrored " << mirrored;
      releaseSprite(&s);
    }
  }
}

struct ModeCase {
  const char* name;
  uint32_t flags;
  std::function<Rgb565(Rgb565 p, Rgb565 under, Rgb565 source)> value;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name << " flags " << c.flags; }
class SpriteModes : public SpriteTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SpriteModes, WritesTheModesValueForEveryOpaquePixel) {
  const ModeCase& m = GetParam();
  Canvas source(0x4208);
  for (int i = 0; i < kScreenPixels; ++i) source.data()[i] = static_cast<Rgb565>(i * 7);
  SpriteBlendSource = source.data();
  for (int i = 0; i < kScreenPixels; ++i) screen_.data()[i] = static_cast<Rgb565>(0x8000 + i * 3);
  const std::vector<Rgb565> before = screen_.pixels();
  std::vector<Rgb565> img = makeImage(32, 20, 32);
  Sprite s;
  makeSprite(&s, 32, 20, 32, img.data());
  s.x = 215;  // across the right edge, where the mirrored rows start from the cut
  s.y = 40;
  s.flags = m.flags;
  drawSprite(&s);
  const bool mirrored = m.flags & SpriteMirror;
  Canvas expected(kPaper);
  for (int i = 0; i < kScreenPixels; ++i) expected.data()[i] = before[i];
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 32; ++c) {
      const Rgb565 p = img[r * 32 + c];
      const int sx = 215 + (mirrored ? 31 - c : c), sy = 40 + r;
      if (!p || sx > 238) continue;
      expected.at(sx, sy) = m.value(p, before[sy * 240 + sx], source.at(sx, sy));
    }
  EXPECT_EQ(screen_.pixels(), expected.pixels());
  releaseSprite(&s);
}

const auto kPlain = [](Rgb565 p, Rgb565, Rgb565) { return p; };
const auto kAdd = [](Rgb565 p, Rgb565 under, Rgb565) { return blendAdd(p, under); };
const auto kWithSource = [](Rgb565 p, Rgb565, Rgb565 src) { return blendAdd(p, src); };
const auto kWhite = [](Rgb565, Rgb565, Rgb565) { return Rgb565(0xFFFF); };
const auto kMirroredSilhouette = [](Rgb565, Rgb565, Rgb565) { return Rgb565(0x00FF); };
const auto kGreen = [](Rgb565 p, Rgb565, Rgb565) { return Rgb565(p & 0x07E0); };

INSTANTIATE_TEST_SUITE_P(
    Sprite, SpriteModes,
    ::testing::Values(
        ModeCase{"Plain", 0x00, kPlain}, ModeCase{"PlainMirrored", 0x02, kPlain},
        ModeCase{"UnusedBit3", 0x08, kPlain}, ModeCase{"Additive", 0x01, kAdd},
        ModeCase{"AdditiveMirrored", 0x03, kAdd}, ModeCase{"Silhouette", 0x04, kWhite},
        ModeCase{"SilhouetteMirrored", 0x06, kMirroredSilhouette},
        ModeCase{"GreenOnly", 0x20, kGreen}, ModeCase{"GreenOnlyMirrored", 0x22, kGreen},
        ModeCase{"WithSource", 0x80, kWithSource},
        ModeCase{"WithSourceMirrored", 0x82, kWithSource},
        // Precedence: with source, then additive, then silhouette, then green only.
        ModeCase{"WithSourceOverAdditive", 0x81, kWithSource},
        ModeCase{"WithSourceOverEverything", 0xA5, kWithSource},
        ModeCase{"AdditiveOverSilhouette", 0x05, kAdd}, ModeCase{"AdditiveOverGreen", 0x21, kAdd},
        ModeCase{"SilhouetteOverGreen", 0x24, kWhite},
        ModeCase{"SilhouetteOverGreenMirrored", 0x26, kMirroredSilhouette}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpriteTest, HiddenAndFlicker) {
  std::vector<Rgb565> img(4 * 4, 0x1111);
  Sprite s;
  makeSprite(&s, 4, 4, 4, img.data());
  s.flags = SpriteHidden;
  drawSprite(&s);
  EXPECT_EQ(screen_.countNot(kPaper), 0);

  // Drawn exactly when 2 r >= 32767 for the device's next random number r.
  ce::srand(2024);
  std::vector<int> values;
  for (int i = 0; i < 300; ++i) values.push_back(ce::rand());
  ce::srand(2024);
  s.flags = SpriteFlicker;
  int drawn = 0;
  for (int i = 0; i < 300; ++i) {
    screen_.at(51, 51) = kPaper;
    drawSprite(&s);
    const bool shown = screen_.at(51, 51) == 0x1111;
    EXPECT_EQ(shown, 2 * values[i] >= 32767) << i << " r=" << values[i];
    drawn += shown;
  }
  EXPECT_GT(drawn, 100);
  EXPECT_LT(drawn, 200);

  // A hidden flickering sprite still takes its random number.
  ce::srand(7);
  s.flags = SpriteFlicker | SpriteHidden;
  screen_.at(51, 51) = kPaper;
  for (int i = 0; i < 5; ++i) drawSprite(&s);
  EXPECT_EQ(screen_.at(51, 51), kPaper);
  const int sixth = ce::rand();
  ce::srand(7);
  for (int i = 0; i < 5; ++i) ce::rand();
  EXPECT_EQ(sixth, ce::rand());
  releaseSprite(&s);
}

TEST_F(SpriteTest, AllTransparentAndEmptySpritesDrawNothing) {
  std::vector<Rgb565> img(8 * 8, 0);
  Sprite s;
  makeSprite(&s, 8, 8, 8, img.data());
  EXPECT_EQ(s.rowSkip[3], 8);
  for (uint32_t f : {0x00u, 0x01u, 0x02u, 0x03u, 0x04u, 0x20u}) {
    s.flags = f;
    drawSprite(&s);
  }
  EXPECT_EQ(screen_.countNot(kPaper), 0);
  releaseSprite(&s);
  std::vector<Rgb565> one(1, 0x2222);
  Sprite z;
  makeSprite(&z, 0, 5, 0, one.data());
  drawSprite(&z);
  releaseSprite(&z);
  makeSprite(&z, 5, 0, 5, one.data());
  drawSprite(&z);
  releaseSprite(&z);
  EXPECT_EQ(screen_.countNot(kPaper), 0);
}

TEST_F(SpriteTest, FailedRowSkipAllocationDrawsNothing) {
  std::vector<Rgb565> img(32 * 20, 0x3333);
  Sprite s;
  {
    FailNothrow fail(0);
    makeSprite(&s, 32, 20, 32, img.data());
  }
  EXPECT_EQ(s.rowSkip, nullptr);
  drawSprite(&s);
  EXPECT_EQ(screen_.countNot(kPaper), 0);
  releaseSprite(&s);
  // Without a destination nothing is drawn either.
  makeSprite(&s, 32, 20, 32, img.data());
  SpriteDest = nullptr;
  drawSprite(&s);
  SpriteDest = screen_.data();
  EXPECT_EQ(screen_.countNot(kPaper), 0);
  releaseSprite(&s);
}

TEST_F(SpriteTest, ScaledAdditiveBlendsEveryPixelIncludingZeros) {
  // A 3 x 3 image in a buffer of pitch 5, drawn at 2 x 2: steps of 2 x 1024 / 2 = 1024, so image
  // columns and rows 0 and 1.
  std::vector<Rgb565> img = {0x0000, 0x0842, 0x1111, 0xFFFF, 0xFFFF,  //
                             0x4208, 0x0000, 0x2222, 0xFFFF, 0xFFFF,  //
                             0x3333, 0x4444, 0x5555, 0xFFFF, 0xFFFF};
  for (int i = 0; i < kScreenPixels; ++i) screen_.data()[i] = 0x0821;
  Sprite s;
  makeSprite(&s, 3, 3, 5, img.data());
  s.x = 10;
  s.y = 20;
  drawSpriteScaledAdd(&s, 2, 2);
  EXPECT_EQ(screen_.at(10, 20), blendAdd(0x0000, 0x0821));  // 0: the zero is blended too
  EXPECT_EQ(screen_.at(10, 20), 0x0000);
  EXPECT_EQ(screen_.at(11, 20), blendAdd(0x0842, 0x0821));
  EXPECT_EQ(screen_.at(10, 21), blendAdd(0x4208, 0x0821));
  EXPECT_EQ(screen_.at(11, 21), blendAdd(0x0000, 0x0821));
  EXPECT_EQ(screen_.countNot(0x0821), 4);

  // Upscaled 3 x 3 to 6 x 6: steps 2048 / 6 = 341; image column of output j is (j x 341) >> 10.
  Canvas big(0);
  SpriteDest = big.data();
  drawSpriteScaledAdd(&s, 6, 6);
  const int src[6] = {0, 0, 0, 0, 1, 1};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      EXPECT_EQ(big.at(10 + j, 20 + i), blendAdd(img[src[i] * 5 + src[j]], 0)) << i << "," << j;
  EXPECT_TRUE(big.guardsIntact());

  // Hanging over the edges of the screen: only the pixels inside are written.
  Canvas edge(0);
  SpriteDest = edge.data();
  s.x = 230;
  s.y = 315;
  drawSpriteScaledAdd(&s, 20, 20);
  s.x = -15;
  s.y = -15;
  drawSpriteScaledAdd(&s, 20, 20);
  EXPECT_TRUE(edge.guardsIntact());
  SpriteDest = screen_.data();
  releaseSprite(&s);
}

struct OrientCase {
  int orientation;
  std::vector<Rgb565> expected;
};
void PrintTo(const OrientCase& c, std::ostream* os) { *os << "orientation " << c.orientation; }
class Oriented : public ::testing::TestWithParam<OrientCase> {};

TEST_P(Oriented, TurnsTheSquareImage) {
  const std::vector<Rgb565> img = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Canvas c(0);
  ScopedDrawTarget target(c.data());
  blitOriented(img.data(), GetParam().orientation, 30, 20, 3, 320, 240);
  std::vector<Rgb565> got;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) got.push_back(c.at(20 + k, 30 + i));
  EXPECT_EQ(got, GetParam().expected);
  EXPECT_EQ(c.countNot(0), 9);
}

INSTANTIATE_TEST_SUITE_P(Sprite, Oriented,
                         ::testing::Values(OrientCase{0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                           OrientCase{1, {3, 6, 9, 2, 5, 8, 1, 4, 7}},
                                           OrientCase{2, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
                                           OrientCase{3, {7, 4, 1, 8, 5, 2, 9, 6, 3}},
                                           OrientCase{7, {1, 2, 3, 4, 5, 6, 7, 8, 9}}));

TEST(OrientedLimits, RowsAndColumnsOutsideTheLimitsAreSkipped) {
  const std::vector<Rgb565> img = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Canvas c(0);
  ScopedDrawTarget target(c.data());
  blitOriented(img.data(), 0, 10, 10, 3, 12, 11);  // rows 10, 11 and column 10 only
  EXPECT_EQ(c.countNot(0), 2);
  EXPECT_EQ(c.at(10, 10), 1);
  EXPECT_EQ(c.at(10, 11), 4);
  blitOriented(img.data(), 0, -1, -2, 3, 320, 240);  // only image (1, 2) and (2, 2)
  EXPECT_EQ(c.at(0, 0), 6);
  EXPECT_EQ(c.at(0, 1), 9);
  EXPECT_EQ(c.countNot(0), 4);
  blitOriented(img.data(), 0, 318, 238, 3, 1000, 1000);  // limits beyond the target are cut
  EXPECT_TRUE(c.guardsIntact());
  EXPECT_EQ(c.at(239, 319), 5);
}

}  // namespace
