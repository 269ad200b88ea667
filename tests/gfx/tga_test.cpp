// TGA loading over a storage folder of our own: both forms, the conversion, the rows' order, the
// caller's size, short and missing files. Resource paths, file sizes and sounds held in memory are
// resources_test.cpp's; pictures written by another tool tga_tools_test.cpp's.
#include "gfx/tga.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/memorysound.h"
#include "gfx/paths.h"
#include "gfx_support.h"
#include "platform/crt.h"
#include "support/device_fixture.h"
#include "tests/gfx/tga_fixture.h"

namespace {

using gfxtest::TgaTest;

// What the two fixture pictures hold, top row first (see tests/fixtures/gfx/README.md).
const std::vector<Rgb565> kIndexedPixels = {
    0x0000, 0xFFFF, 0x0000, 0x0820,  // stored row 2: 0 1 0 2
    0x07E0, 0x0000, 0x8410, 0xF800,  // stored row 1: 5 6 200 255
    0xFFFF, 0x0820, 0x001F, 0xF800,  // stored row 0: 1 2 3 4
};
const std::vector<Rgb565> k16BitPixels = {
    0x8410, 0x2454, 0x0001, 0xFFC0,  // 4210 1234 8001 7FE0
    0xF800, 0x001F, 0xFFDF, 0x0841,  // 7C00 001F FFFF 0421
    0xFFDF, 0x0000, 0x0000, 0x07C0,  // 7FFF 8000 0000 03E0
};

TEST_F(TgaTest, FixtureFilesOfBothForms) {
  putFixture("indexed_4x3.tga");
  putFixture("rgb16_4x3.tga");
  int r = 0;
  EXPECT_EQ(load("indexed_4x3.tga", 4, 3, &r), kIndexedPixels);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(tgaHeader.imageType, 1);
  EXPECT_EQ(load("rgb16_4x3.tga", 4, 3, &r), k16BitPixels);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(tgaHeader.imageType, 2);
}

TEST_F(TgaTest, EveryTypeButOneIsRead16Bit) {
  std::vector<unsigned char> f = readFile(fixturesDir() + "/gfx/rgb16_4x3.tga");
  for (int type : {0, 3, 9, 10, 255}) {
    f[2] = static_cast<unsigned char>(type);
    put("t.tga", f);
    int r = 0;
    EXPECT_EQ(load("t.tga", 4, 3, &r), k16BitPixels) << type;
    EXPECT_EQ(r, 1);
  }
}

TEST_F(TgaTest, ConversionWorkedValues) {
  struct Case {
    uint16_t stored;
    Rgb565 loaded;
  };
  const Case cases[] = {{0x7FFF, 0xFFDF}, {0x8000, 0x0000}, {0x0000, 0x0000}, {0x03E0, 0x07C0},
                        {0x7C00, 0xF800}, {0x001F, 0x001F}, {0x0020, 0x0040}, {0xFFFF, 0xFFDF}};
  std::vector<uint16_t> row;
  for (const Case& c : cases) row.push_back(c.stored);
  put("w.tga", tga16(8, 1, row));
  int r = 0;
  std::vector<Rgb565> got = load("w.tga", 8, 1, &r);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].loaded) << std::hex << cases[i].stored;
    EXPECT_EQ(got[i] & 0x0020, 0) << "the lowest green bit is always clear";
  }
  // The palette: (b 255, g 255, r 255) is 0xFFFF, (b 0, g 4, r 8) red 1 green 1 blue 0.
  put("p.tga", tgaIndexed(2, 1, {0, 1}, {0xFFFFFF, 0x080400}));
  EXPECT_EQ(load("p.tga", 2, 1, &r), (std::vector<Rgb565>{0xFFFF, 0x0820}));
}

TEST_F(TgaTest, FirstStoredRowIsTheBottomRowWhateverTheDescriptor) {
  std::vector<unsigned char> f = readFile(fixturesDir() + "/gfx/rgb16_4x3.tga");
  f[17] = 0x20;  // "top-left origin": ignored, rows are always stored bottom first
  put("top.tga", f);
  int r = 0;
  EXPECT_EQ(load("top.tga", 4, 3, &r), k16BitPixels);
}

TEST_F(TgaTest, TheCallersSizeDecidesAndAPictureOfAnotherWidthShears) {
  putFixture("indexed_4x3.tga");
  // Read as 3 x 4, the 12 stored indices 1 2 3 4 5 6 200 255 0 1 0 2 are cut into rows of 3,
  // the last row read becoming the top one.
  int r = 0;
  std::vector<Rgb565> sheared = load("indexed_4x3.tga", 3, 4, &r);
  EXPECT_EQ(r, 1);
  const std::vector<Rgb565> expected = {
      0xFFFF, 0x0000, 0x0820,  // 1 0 2
      0x8410, 0xF800, 0x0000,  // 200 255 0
      0xF800, 0x07E0, 0x0000,  // 4 5 6
      0xFFFF, 0x0820, 0x001F,  // 1 2 3
  };
  EXPECT_EQ(sheared, expected);
  EXPECT_EQ(tgaHeader.width, 4);  // the file's own size is only kept
  EXPECT_EQ(tgaHeader.height, 3);
}

TEST_F(TgaTest, LargerThanTheFileReadsNothingPastIt) {
  // The file holds 4 x 3; asked for 6 x 5, the rows beyond its data are black.
  putFixture("rgb16_4x3.tga");
  int r = 0;
  std::vector<Rgb565> a = load("rgb16_4x3.tga", 6, 5, &r, 0x1111);
  std::vector<Rgb565> b = load("rgb16_4x3.tga", 6, 5, &r, 0x2222);
  EXPECT_EQ(a, b);
  // 12 stored values fill the bottom stored row (6 wide) and the next: output rows 4 and 3.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(a[i], 0) << i;
  EXPECT_EQ(a[4 * 6], 0xFFDF);
}

// A file cut at `keep` bytes: the pixels whose bytes are in the file are as in the full picture,
// every other pixel is black, the same whatever the destination held before.
struct ShortCase {
  const char* fixture;
  size_t keep;
  int pixelsKept;
};
void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.fixture << " cut at " << c.keep; }
class ShortFiles : public TgaTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortFiles, MissingPartIsBlack) {
  const ShortCase s = GetParam();
  std::vector<unsigned char> f = readFile(fixturesDir() + "/gfx/" + s.fixture);
  ASSERT_LE(s.keep, f.size());
  f.resize(s.keep);
  put("short.tga", f);
  int r1 = 0, r2 = 0;
  std::vector<Rgb565> a = load("short.tga", 4, 3, &r1, 0x1111);
  std::vector<Rgb565> b = load("short.tga", 4, 3, &r2, 0xEEEE);
  EXPECT_EQ(r1, 1);
  EXPECT_EQ(a, b);
  const bool indexed = std::string(s.fixture).find("indexed") == 0;
  const std::vector<Rgb565>& full = indexed ? kIndexedPixels : k16BitPixels;
  // The stored order is bottom row first, left to right.
  for (int stored = 0; stored < 12; ++stored) {
    const int out = (2 - stored / 4) * 4 + stored % 4;
    EXPECT_EQ(a[out], stored < s.pixelsKept ? full[out] : 0) << "stored pixel " << stored;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tga, ShortFiles,
    ::testing::Values(ShortCase{"indexed_4x3.tga", 0, 0}, ShortCase{"indexed_4x3.tga", 5, 0},
                      ShortCase{"indexed_4x3.tga", 18, 0}, ShortCase{"indexed_4x3.tga", 400, 0},
                      ShortCase{"indexed_4x3.tga", 786, 0}, ShortCase{"indexed_4x3.tga", 791, 5},
                      ShortCase{"indexed_4x3.tga", 797, 11}, ShortCase{"rgb16_4x3.tga", 0, 0},
                      ShortCase{"rgb16_4x3.tga", 17, 0}, ShortCase{"rgb16_4x3.tga", 19, 0},
                      ShortCase{"rgb16_4x3.tga", 28, 5}, ShortCase{"rgb16_4x3.tga", 29, 5},
                      ShortCase{"rgb16_4x3.tga", 41, 11}));

TEST_F(TgaTest, SmallIndexedPicturesReadTheirWholeData) {
  // A 3 x 2 indexed picture needs 792 bytes, more than 2 x (6 + 10) = 32: it must still load.
  put("small.tga", tgaIndexed(3, 2, {3, 4, 5, 1, 2, 200},
                              {0, 0xFFFFFF, 0x080400, 0x0000FF, 0xFF0000, 0x00FF00}));
  int r = 0;
  std::vector<Rgb565> got = load("small.tga", 3, 2, &r);
  EXPECT_EQ(got, (std::vector<Rgb565>{0xFFFF, 0x0820, 0x0000, 0x001F, 0xF800, 0x07E0}));
}

TEST_F(TgaTest, FilesThatDoNotOpenLeaveTheDestinationAlone) {
  putFixture("rgb16_4x3.tga");
  struct Case {
    const char* why;
    std::string name;
    int width, height;
  };
  const std::string tooLong(80, 'n');  // "\Program Files\Zyrn\" is 20 bytes: 80 + 20 + NUL > 100
  writeFile(folder_ + "/" + tooLong, readFile(fixturesDir() + "/gfx/rgb16_4x3.tga"));
  const Case cases[] = {{"missing", "nothere.tga", 4, 3},
                        {"a folder above the storage", "../rgb16_4x3.tga", 4, 3},
                        {"joined path does not fit", tooLong, 4, 3},
                        {"no width", "rgb16_4x3.tga", 0, 3},
                        {"negative height", "rgb16_4x3.tga", 4, -3}};
  for (const Case& c : cases) {
    Canvas dest(0x3333, 4, 3);
    EXPECT_EQ(loadTga(c.name.c_str(), c.width, c.height, dest.data()), 0) << c.why;
    EXPECT_EQ(dest.countNot(0x3333), 0) << c.why;
    EXPECT_TRUE(dest.guardsIntact());
  }
  EXPECT_EQ(loadTga(nullptr, 4, 3, Canvas().data()), 0);
  // One byte shorter fits exactly (79 + 20 + NUL = 100) and loads.
  const std::string longest(79, 'n');
  writeFile(folder_ + "/" + longest, readFile(fixturesDir() + "/gfx/rgb16_4x3.tga"));
  int r = 0;
  EXPECT_EQ(load(longest, 4, 3, &r), k16BitPixels);
  EXPECT_EQ(r, 1);
}

TEST_F(TgaTest, AllocationFailureLeavesTheDestinationAlone) {
  putFixture("indexed_4x3.tga");
  Canvas dest(0x3333, 4, 3);
  {
    FailNothrow fail(0);
    EXPECT_EQ(loadTga("indexed_4x3.tga", 4, 3, dest.data()), 0);
  }
  EXPECT_EQ(dest.countNot(0x3333), 0);
}

TEST_F(TgaTest, HeaderFieldsAreLittleEndianBytes) {
  const unsigned char h[18] = {0,    1,    1,    0x34, 0x12, 0x00, 0x01, 24, 0xFE,
                               0xFF, 0x02, 0x01, 0xF0, 0x00, 0x40, 0x01, 8,  0x20};
  parseTgaHeader(h);
  EXPECT_EQ(tgaHeader.idLength, 0);
  EXPECT_EQ(tgaHeader.colourMapType, 1);
  EXPECT_EQ(tgaHeader.imageType, 1);
  EXPECT_EQ(tgaHeader.colourMapFirst, 0x1234);
  EXPECT_EQ(tgaHeader.colourMapLength, 256);
  EXPECT_EQ(tgaHeader.colourMapEntrySize, 24);
  EXPECT_EQ(tgaHeader.xOrigin, 0xFFFE);
  EXPECT_EQ(tgaHeader.yOrigin, 0x0102);
  EXPECT_EQ(tgaHeader.width, 240);
  EXPECT_EQ(tgaHeader.height, 320);
  EXPECT_EQ(tgaHeader.pixelDepth, 8);
}

TEST_F(TgaTest, IndexedUtilityKeepsIndicesAndPalette) {
  putFixture("indexed_4x3.tga");
  putFixture("rgb16_4x3.tga");
  std::vector<uint8_t> idx(12, 0xAB);
  std::vector<Rgb565> pal(256, 0x4444);
  EXPECT_EQ(loadTgaIndexed("indexed_4x3.tga", 4, 3, idx.data(), pal.data()), 1);
  EXPECT_EQ(idx, (std::vector<uint8_t>{0, 1, 0, 2, 5, 6, 200, 255, 1, 2, 3, 4}));
  EXPECT_EQ(pal[1], 0xFFFF);
  EXPECT_EQ(pal[2], 0x0820);
  EXPECT_EQ(pal[200], 0x8410);
  EXPECT_EQ(pal[7], 0);
  // Without a palette destination only the indices are written.
  std::vector<uint8_t> idx2(12, 0);
  EXPECT_EQ(loadTgaIndexed("indexed_4x3.tga", 4, 3, idx2.data(), nullptr), 1);
  EXPECT_EQ(idx2, idx);
  // Refused: another size, the 16-bit form, a palette that is not 24-bit, a missing file.
  std::vector<unsigned char> f16 = readFile(fixturesDir() + "/gfx/indexed_4x3.tga");
  f16[7] = 16;
  put("pal16.tga", f16);
  const struct {
    const char* name;
    int w, h;
  } refused[] = {{"indexed_4x3.tga", 3, 4},
                 {"indexed_4x3.tga", 4, 2},
                 {"rgb16_4x3.tga", 4, 3},
                 {"pal16.tga", 4, 3},
                 {"nothere.tga", 4, 3}};
  for (auto& c : refused) {
    std::vector<uint8_t> untouched(12, 0xAB);
    EXPECT_EQ(loadTgaIndexed(c.name, c.w, c.h, untouched.data(), nullptr), 0) << c.name;
    EXPECT_EQ(untouched, std::vector<uint8_t>(12, 0xAB)) << c.name;
  }
}

}  // namespace
