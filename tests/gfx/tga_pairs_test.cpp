// Large indexed pictures go through a table of pixel pairs made from their palette: each picture
// must still get exactly its own palette's colours, whatever was loaded before it, however long
// its rows and however short its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gfx/tga.h"
#include "gfx_support.h"
#include "support/device_fixture.h"

namespace {

// An indexed picture of width x height whose palette entry i is (r, g, b) = f(i), and whose
// pixel (stored row r, column c) has index (r * 31 + c * 7 + seed) % 256.
std::vector<unsigned char> indexedFile(int width, int height, int seed) {
  std::vector<unsigned char> f(18, 0);
  f[1] = 1;
  f[2] = 1;
  f[6] = 1;  // 256 entries
  f[7] = 24;
  f[12] = static_cast<unsigned char>(width & 0xFF);
  f[13] = static_cast<unsigned char>(width >> 8);
  f[14] = static_cast<unsigned char>(height & 0xFF);
  f[15] = static_cast<unsigned char>(height >> 8);
  f[16] = 8;
  for (int i = 0; i < 256; ++i) {
    f.push_back(static_cast<unsigned char>(i * 3 + seed));        // blue
    f.push_back(static_cast<unsigned char>(255 - i + seed * 5));  // green
    f.push_back(static_cast<unsigned char>(i * 11 + seed * 9));   // red
  }
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) f.push_back(static_cast<unsigned char>(r * 31 + c * 7 + seed));
  return f;
}

// What loadTga must give for that file: rows flipped, each index through the palette, and the
// pixels whose bytes the file lacks black.
std::vector<Rgb565> expected(const std::vector<unsigned char>& file, int width, int height) {
  std::vector<Rgb565> out(static_cast<size_t>(width) * height, 0);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const size_t at = 786 + static_cast<size_t>(height - 1 - r) * width + c;
      if (at >= file.size()) continue;
      const size_t p = 18 + 3 * static_cast<size_t>(file[at]);
      out[static_cast<size_t>(r) * width + c] =
          static_cast<Rgb565>((file[p + 2] >> 3) << 11 | (file[p + 1] >> 2) << 5 | (file[p] >> 3));
    }
  return out;
}

class TgaPairsTest : public EmptyStorageTest {
 protected:
  // Writes the file, loads it at width x height into a guarded canvas, compares every pixel.
  void expectLoads(const std::vector<unsigned char>& file, int width, int height) {
    writeFile(folder_ + "/p.tga", file);
    Canvas canvas(0x7777, width, height);
    ASSERT_EQ(loadTga("p.tga", width, height, canvas.data()), 1);
    EXPECT_TRUE(canvas.guardsIntact());
    const std::vector<Rgb565> want = expected(file, width, height);
    int wrong = 0;
    for (size_t i = 0; i < want.size(); ++i) wrong += canvas.data()[i] != want[i];
    EXPECT_EQ(wrong, 0) << width << " x " << height << ", " << file.size() << " bytes";
  }
};

TEST_F(TgaPairsTest, EveryPictureGetsItsOwnPalette) {
  // The same size with three palettes in turn, then the first again: a table made for one
  // palette is never used for another.
  for (int seed : {1, 2, 3, 1}) expectLoads(indexedFile(240, 320, seed), 240, 320);
  // A small picture in between does not disturb the next large one.
  expectLoads(indexedFile(20, 32, 4), 20, 32);
  expectLoads(indexedFile(240, 320, 2), 240, 320);
}

TEST_F(TgaPairsTest, RowsNotAMultipleOfEightAndShortFiles) {
  struct Case {
    int width, height;
    size_t cut;  // bytes taken off the end of the file
  };
  for (const Case& c : std::vector<Case>{{256, 256, 0},  // the intro's texture
                                         {241, 100, 0},  // a tail of one pixel per row
                                         {203, 97, 0},
                                         {240, 320, 1},       // the last pixel missing
                                         {240, 320, 12345},   // rows cut in the middle
                                         {240, 320, 76800}})  // no pixel at all
  {
    std::vector<unsigned char> file = indexedFile(c.width, c.height, 7);
    file.resize(file.size() - c.cut);
    expectLoads(file, c.width, c.height);
  }
}

}  // namespace
